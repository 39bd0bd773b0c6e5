#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/job.h"
#include "util/result.h"
#include "util/unique_fd.h"

// One process pinned by a handle (a pidfd on Linux): signals and waits through it can never
// reach another process that later got the same pid.
namespace kestova::platform {

class Process {
public:
    // Starts job_spec's program outside any job (its own process group). The launcher reaps it.
    static Result<Process, JobError> start(const JobSpec& job_spec);
    // A handle to a process that someone else reaps (for example the main process of a Job).
    static Process follow(UniqueFd pidfd, std::int32_t pid);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept = default;
    ~Process();

    std::int32_t pid() const { return pid_; }

    // Blocks until the process has ended; reaps it when this launcher started it.
    void wait();
    // Whether it has ended, waiting at most `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;
    Status<JobError> kill() const;
    // Kills the process and every descendant it still has. Each descendant is found through the
    // parent links of /proc, pinned by its own handle, and signalled only after its parent link
    // was read again through the pinned handle's pid.
    void kill_tree() const;

private:
    Process(UniqueFd pidfd, std::int32_t pid, bool reap)
        : pidfd_(std::move(pidfd)), pid_(pid), reap_(reap) {}
    UniqueFd pidfd_;
    std::int32_t pid_ = 0;
    bool reap_ = false;
};

}  // namespace kestova::platform
