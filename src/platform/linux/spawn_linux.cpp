#include "platform/linux/spawn_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kestova::platform {

std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  const std::string& search_path) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return std::filesystem::path(name);
    std::size_t at = 0;
    while (at <= search_path.size()) {
        std::size_t end = search_path.find(':', at);
        if (end == std::string::npos)
            end = search_path.size();
        std::string folder = search_path.substr(at, end - at);
        at = end + 1;
        if (folder.empty())
            continue;  // an empty entry would mean the current folder
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace kestova::platform

namespace kestova::platform::linux_detail {
namespace {

constexpr std::uint64_t kClonePidfd = 0x00001000ULL;
constexpr std::uint64_t kCloneIntoCgroup = 0x200000000ULL;
constexpr unsigned kCloseRangeCloexec = 1U << 2;
#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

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

enum ChildStep : int { kStepGroup = 1, kStepStreams, kStepFolder, kStepExec };

const char* step_name(int step) {
    switch (step) {
        case kStepGroup:
            return "setpgid";
        case kStepStreams:
            return "dup2";
        case kStepFolder:
            return "chdir";
        default:
            return "execve";
    }
}

struct ChildReport {
    int step = 0;
    int error = 0;
};

// Everything the child needs, prepared before the clone: the child only makes system calls.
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

[[noreturn]] void child_fail(const ChildPlan& plan, int step) {
    ChildReport report{step, errno};
    ssize_t ignored = ::write(plan.report_fd, &report, sizeof report);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setpgid(0, 0) != 0)
        child_fail(plan, kStepGroup);
    // Every source descriptor is >= 3, so no dup2 overwrites another's source.
    if (::dup2(plan.null_fd, 0) < 0 || ::dup2(plan.out_fd, 1) < 0 || ::dup2(plan.err_fd, 2) < 0)
        child_fail(plan, kStepStreams);
    // Descriptors another thread opened without O_CLOEXEC must not reach the program.
    ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
    if (plan.folder && ::chdir(plan.folder) != 0)
        child_fail(plan, kStepFolder);
    ::execve(plan.program, plan.argv.data(), plan.envp.data());
    child_fail(plan, kStepExec);
}

JobError last_error(std::string call) {
    return JobError{std::move(call), errno};
}

// A copy of `fd` numbered 3 or above, close-on-exec.
Result<UniqueFd, JobError> above_stdio(UniqueFd fd) {
    if (fd.get() >= 3)
        return fd;
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved)
        return fail(last_error("fcntl"));
    return moved;
}

Result<std::pair<UniqueFd, UniqueFd>, JobError> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(last_error("pipe2"));
    auto read_end = above_stdio(UniqueFd(ends[0]));
    auto write_end = above_stdio(UniqueFd(ends[1]));
    if (!read_end)
        return fail(read_end.error());
    if (!write_end)
        return fail(write_end.error());
    return std::pair{std::move(*read_end), std::move(*write_end)};
}

SpawnFailure failure(JobError error) {
    return SpawnFailure{std::move(error), false};
}

}  // namespace

Result<SpawnedProcess, SpawnFailure> spawn_process(const JobSpec& job_spec, int cgroup_fd) {
    if (job_spec.argv.empty())
        return fail(failure(JobError{"spawn: empty argv", EINVAL}));

    const char* path_value = nullptr;
    if (job_spec.environment) {
        for (const auto& entry : *job_spec.environment) {
            if (entry.rfind("PATH=", 0) == 0)
                path_value = entry.c_str() + 5;
        }
    } else {
        path_value = ::getenv("PATH");
    }
    auto program = find_program(job_spec.argv[0], path_value ? path_value : "/usr/bin:/bin");
    if (!program)
        return fail(failure(JobError{"spawn " + job_spec.argv[0], ENOENT}));
    const std::string program_text = program->string();
    const std::string folder_text = job_spec.working_folder.string();

    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device)
        return fail(failure(last_error("open /dev/null")));
    auto null_fd = above_stdio(std::move(null_device));
    if (!null_fd)
        return fail(failure(null_fd.error()));

    SpawnedProcess spawned;
    UniqueFd out_write, err_write;
    if (job_spec.output == Output::Pipes) {
        auto out = make_pipe();
        if (!out)
            return fail(failure(out.error()));
        auto err = make_pipe();
        if (!err)
            return fail(failure(err.error()));
        spawned.out = std::move(out->first);
        out_write = std::move(out->second);
        spawned.err = std::move(err->first);
        err_write = std::move(err->second);
    }
    auto report = make_pipe();
    if (!report)
        return fail(failure(report.error()));

    ChildPlan plan;
    plan.program = program_text.c_str();
    for (const auto& arg : job_spec.argv)
        plan.argv.push_back(const_cast<char*>(arg.c_str()));
    plan.argv.push_back(nullptr);
    if (job_spec.environment) {
        for (const auto& entry : *job_spec.environment)
            plan.envp.push_back(const_cast<char*>(entry.c_str()));
    } else {
        for (char** entry = environ; entry && *entry; ++entry)
            plan.envp.push_back(*entry);
    }
    plan.envp.push_back(nullptr);
    plan.folder = folder_text.empty() ? nullptr : folder_text.c_str();
    plan.null_fd = null_fd->get();
    plan.out_fd = out_write ? out_write.get() : null_fd->get();
    plan.err_fd = err_write ? err_write.get() : null_fd->get();
    plan.report_fd = report->second.get();

    int pidfd = -1;
    CloneArgs args;
    args.flags = kClonePidfd | (cgroup_fd >= 0 ? kCloneIntoCgroup : 0);
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    args.cgroup = cgroup_fd >= 0 ? static_cast<std::uint64_t>(cgroup_fd) : 0;

    // No handler of the launcher may run in the child before it resets them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0)
        run_child(plan);
    int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return fail(SpawnFailure{JobError{"clone3", clone_errno}, true});

    spawned.pid = static_cast<pid_t>(pid);
    spawned.pidfd = UniqueFd(pidfd);
    // Also from this side, so the group exists whichever of the two runs first.
    ::setpgid(spawned.pid, spawned.pid);
    out_write.reset();
    err_write.reset();
    report->second.reset();

    ChildReport child{};
    ssize_t got;
    do {
        got = ::read(report->first.get(), &child, sizeof child);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return spawned;

    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(spawned.pidfd.get()), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
    int code = got == static_cast<ssize_t>(sizeof child) ? child.error : EIO;
    std::string call = std::string(step_name(child.step)) + " " + job_spec.argv[0];
    return fail(failure(JobError{std::move(call), code}));
}

}  // namespace kestova::platform::linux_detail
