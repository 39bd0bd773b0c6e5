#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/job.h"
#include "util/result.h"
#include "util/unique_fd.h"

// What a started program's first moments need, made before the clone: after it, the child only
// makes system calls (the launcher has other threads, whose locks a forked copy must not touch).
// Internal to the platform layer.
namespace kestova::platform::linux_detail {

inline constexpr std::uint64_t kClonePidfd = 0x00001000ULL;
inline constexpr std::uint64_t kCloneIntoCgroup = 0x200000000ULL;

// The kernel's struct clone_args (version 2, with the cgroup field).
struct CloneArgs {
    std::uint64_t flags = 0;
    std::uint64_t pidfd = 0;
    std::uint64_t child_tid = 0;
    std::uint64_t parent_tid = 0;
    std::uint64_t exit_signal = 0;
    std::uint64_t stack = 0;
    std::uint64_t stack_size = 0;
    std::uint64_t tls = 0;
    std::uint64_t set_tid = 0;
    std::uint64_t set_tid_size = 0;
    std::uint64_t cgroup = 0;
};

struct ChildPlan {
    const char* program = nullptr;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* folder = nullptr;
    int null_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    int report_fd = -1;
};

// Owns everything a ChildPlan points into. Made on the heap so the plan's pointers stay put.
class ChildSetup {
public:
    static Result<std::unique_ptr<ChildSetup>, JobError> prepare(const JobSpec& job_spec);

    const ChildPlan& plan() const { return plan_; }

    // In the launcher after the clone: its copies of the child's ends are closed.
    void close_child_ends();
    // Waits for the exec (the report pipe's end): success, or the failing step's error.
    Status<JobError> exec_outcome();
    UniqueFd take_out() { return std::move(out_read_); }
    UniqueFd take_err() { return std::move(err_read_); }

private:
    ChildSetup() = default;
    std::string argv0_;
    std::string program_;
    std::string folder_;
    UniqueFd null_fd_;
    UniqueFd out_read_, out_write_;
    UniqueFd err_read_, err_write_;
    UniqueFd report_read_, report_write_;
    ChildPlan plan_;
};

// A copy of `fd` numbered 3 or above, close-on-exec.
Result<UniqueFd, JobError> above_stdio(UniqueFd fd);

// Default dispositions and an empty mask: the launcher's handlers are not the program's.
void reset_signals();

// In the child: its own process group, the plan's streams, then the program. Never returns; a
// failing step is written to the report pipe.
[[noreturn]] void run_child(const ChildPlan& plan);

// clone3 with every signal blocked, so that no handler of the launcher runs in the child before
// it resets them; the child runs `child` (context), which must not return. Gives clone3's
// result with its errno.
long clone_child(CloneArgs& args, void (*child)(void*), void* context);

}  // namespace kestova::platform::linux_detail
