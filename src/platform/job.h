#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

// A job: one started program and every process it starts, followed and ended as one unit. On
// Linux it is a cgroup v2 group when the launcher's cgroup is writable or the user's service
// manager delegates a scope to it; else the program runs below a keeper process that is the
// child subreaper of the job alone, so processes that change session or group, or whose parent
// ended, stay in the job until they end. The program belongs to its job from its first
// instruction.
namespace kestova::platform {

enum class JobKind {
    Auto,              // cgroup when available, else process group
    CgroupOnly,        // fail when no writable cgroup2 mount can hold the job
    ProcessGroupOnly,  // never a cgroup
};

// What a started job actually uses (ProcessGroup: the keeper).
enum class JobMechanism { Cgroup, ProcessGroup };

// What closing the Job owner does with processes still running.
enum class OnClose {
    KillAll,      // kill every process of the job (and wait briefly for them)
    LeaveRunning  // let them run on, unfollowed
};

// Where the program's standard output and error go; standard input is always the null device.
enum class Output { Pipes, Null };

struct JobError {
    std::string call;  // the failing call or step, for logs
    int code = 0;      // errno value

    // The failure errno now holds, named by its call.
    static JobError from_errno(std::string call);

    // The system's message, then " (os error {code})".
    std::string text() const;
};

struct JobSpec {
    // argv[0] is the program: a path (with a "/") or a bare name searched on PATH. Never a
    // shell string.
    std::vector<std::string> argv;
    std::filesystem::path working_folder;  // empty: the launcher's current folder
    // "NAME=value" entries; none: the launcher's own environment.
    std::optional<std::vector<std::string>> environment;
    Output output = Output::Pipes;
    JobKind kind = JobKind::Auto;
    OnClose on_close = OnClose::KillAll;
};

// How the main process ended: exactly one of the two is set.
struct ProcessExit {
    std::optional<int> exit_code;  // ended by exit
    std::optional<int> signal;     // ended by a signal
};

// Owns one job. Every member may be called from several threads at once (a watcher waits while
// another thread kills). The destructor applies the job's OnClose.
class Job {
public:
    static Result<Job, JobError> start(const JobSpec& job_spec);

    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    JobMechanism mechanism() const;
    // Process id of the main process, for messages only.
    std::int32_t pid() const;

    // A second handle to the main process (a pidfd), which stays valid after the Job is gone.
    Result<UniqueFd, JobError> duplicate_pidfd() const;

    // Read ends of the output pipes (Output::Pipes); each can be taken once.
    UniqueFd take_stdout();
    UniqueFd take_stderr();

    // The main process's end without waiting: none while it runs.
    Result<std::optional<ProcessExit>, JobError> poll_main();
    // Blocks until the main process has ended.
    Result<ProcessExit, JobError> wait_main();

    // Processes of the job that are still alive (main process included).
    Result<std::size_t, JobError> live_processes();
    // Waits until no process of the job is alive; false when `timeout` passed first.
    Result<bool, JobError> wait_all_ended(std::chrono::milliseconds timeout);

    // Sends SIGKILL to every process of the job; does not wait.
    Status<JobError> kill_all();

private:
    struct State;
    explicit Job(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Outcome of one read_output call.
enum class ReadStatus { Data, End, Idle };
struct OutputRead {
    ReadStatus status = ReadStatus::Idle;
    std::size_t size = 0;  // bytes placed in the buffer (Data)
};

// Reads what is available on an output pipe, waiting at most `wait` for data or its end.
Result<OutputRead, JobError> read_output(const UniqueFd& pipe, std::span<char> buffer,
                                         std::chrono::milliseconds wait);

// Removes the job cgroups that launchers which have ended left in this launcher's cgroup: empty
// ones, and ones whose processes die with their job (killed first). A group of processes meant to
// outlive the launcher (a game) stays while they run. Run once at start-up; gives how many went.
std::size_t remove_left_jobs();

// The program file an argv[0] names: itself when it has a "/", else the first executable file
// of that name on `search_path` (a PATH value).
std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  const std::string& search_path);

}  // namespace kestova::platform
