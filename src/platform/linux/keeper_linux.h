#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/job.h"
#include "util/result.h"
#include "util/unique_fd.h"

// A job without a cgroup is followed through its keeper: a small copy of the launcher that
// starts the program and is the child subreaper of everything below it. Every process the job
// orphans, whatever session or group it moved to, is adopted and reaped there, never by the
// launcher, so membership needs no guessing: the job is the keeper's descendants, and it is empty
// exactly when the keeper has ended. Wine's shared processes below it are no part of the job:
// once only they are left, the keeper ends and leaves them to the system. Internal to the
// platform layer.
namespace kestova::platform::linux_detail {

class Keeper;

struct KeptStart {
    std::unique_ptr<Keeper> keeper;
    pid_t main_pid = 0;
    UniqueFd main_pidfd;  // not the launcher's child: for waits by poll and for signals
    UniqueFd out;         // read ends, Output::Pipes only
    UniqueFd err;
};

class Keeper {
public:
    // Starts the keeper, which starts job_spec.argv in its own process group.
    static Result<KeptStart, JobError> start(const JobSpec& job_spec);

    // Reaps the keeper, or lets it finish its job on its own and reaps it then.
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // The main process's end as the keeper reported it; none while it runs. A keeper that went
    // without reporting (killed from outside) is an error.
    Result<std::optional<ProcessExit>, JobError> main_exit();
    // Readable once the main process's end was reported (or the keeper went).
    int report_fd() const { return channel_.get(); }

    Result<std::size_t, JobError> count_processes();
    // Waits until the keeper ended, which it does when the last process of the job has.
    bool wait_empty(std::chrono::milliseconds timeout);
    // Kills every process of the job; the keeper then reaps them and ends.
    void kill_all() const;

private:
    Keeper(pid_t pid, UniqueFd pidfd, UniqueFd channel)
        : pid_(pid), pidfd_(std::move(pidfd)), channel_(std::move(channel)) {}
    bool ended() const;
    void reap();
    // Processes of the job still alive, Wine's shared ones not counted.
    Result<std::size_t, JobError> job_processes() const;
    // Ends the keeper when the main process's end was reported and nothing but Wine's shared
    // processes is left below it; true when the keeper has ended (and is reaped).
    bool end_when_only_shared_left();

    pid_t pid_ = 0;
    UniqueFd pidfd_;
    UniqueFd channel_;
    std::atomic<bool> reaped_{false};
    std::mutex report_mutex_;
    std::optional<ProcessExit> main_exit_;  // once reported
};

}  // namespace kestova::platform::linux_detail
