/*
 * Prepares a program start before the clone and carries it out in the child. ChildSetup::prepare
 * finds the program, opens the streams and lays out pointers and descriptor numbers in a
 * ChildPlan, so that run_child has nothing left to allocate or look up. The child reports a
 * failing step through a close-on-exec pipe, which a successful exec closes without a word. After
 * the clone the launcher must call close_child_ends before exec_outcome: while it holds a write
 * end itself, the read there cannot see the pipe's end.
 */
#include "platform/linux/child_plan_linux.h"

#include "util/discard.h"
#include "util/try.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace kestova::platform::linux_detail {
namespace {

// Marks the range close-on-exec instead of closing it at once, so report_fd still works for the
// steps that follow.
constexpr unsigned kCloseRangeCloexec = 1U << 2;

enum ChildStep : int { kStepGroup = 1, kStepStreams, kStepFolder, kStepExec };

// The default also takes step 0, which is left when no report could be read.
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

// Two ints, far below PIPE_BUF, so the pipe never splits the write.
struct ChildReport {
    int step = 0;
    int error = 0;
};

// errno is taken before any other call can change it. _exit skips the exit handlers and stdio
// buffers copied from the launcher, which would otherwise run or be written twice.
[[noreturn]] void child_fail(const ChildPlan& plan, int step) {
    ChildReport report{step, errno};
    discard(::write(plan.report_fd, &report, sizeof report), "exiting anyway");
    ::_exit(127);
}

Result<std::pair<UniqueFd, UniqueFd>, JobError> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(JobError::from_errno("pipe2"));
    // Both ends get an owner before the first TRY, so an early return closes them.
    UniqueFd read_fd(ends[0]);
    UniqueFd write_fd(ends[1]);
    auto read_end = TRY(above_stdio(std::move(read_fd)));
    auto write_end = TRY(above_stdio(std::move(write_fd)));
    return std::pair{std::move(read_end), std::move(write_end)};
}

}  // namespace

Result<UniqueFd, JobError> above_stdio(UniqueFd fd) {
    if (fd.get() >= 3)
        return fd;
    // The duplicate takes the lowest free number from 3 up; the old descriptor is closed when `fd`
    // goes out of scope.
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved)
        return fail(JobError::from_errno("fcntl"));
    return moved;
}

Result<std::unique_ptr<ChildSetup>, JobError> ChildSetup::prepare(const JobSpec& job_spec) {
    if (job_spec.argv.empty())
        return fail(JobError{"spawn: empty argv", EINVAL});

    // The program is looked up on the PATH it will run with, not the launcher's, when the job
    // brings its own environment. With several PATH entries the last one counts.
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
        return fail(JobError{"spawn " + job_spec.argv[0], ENOENT});

    std::unique_ptr<ChildSetup> setup(new ChildSetup);
    setup->argv0_ = job_spec.argv[0];
    setup->program_ = program->string();
    setup->folder_ = job_spec.working_folder.string();

    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device)
        return fail(JobError::from_errno("open /dev/null"));
    auto null_fd = TRY(above_stdio(std::move(null_device)));
    setup->null_fd_ = std::move(null_fd);

    if (job_spec.output == Output::Pipes) {
        auto out = TRY(make_pipe());
        auto err = TRY(make_pipe());
        setup->out_read_ = std::move(out.first);
        setup->out_write_ = std::move(out.second);
        setup->err_read_ = std::move(err.first);
        setup->err_write_ = std::move(err.second);
    }
    auto report = TRY(make_pipe());
    setup->report_read_ = std::move(report.first);
    setup->report_write_ = std::move(report.second);

    // The argument and environment pointers lead into job_spec's strings, or into environ, not
    // into copies. Both must stay alive and unchanged until the child has been cloned.
    ChildPlan& plan = setup->plan_;
    plan.program = setup->program_.c_str();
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
    // A null folder makes run_child skip chdir, so the program starts in the launcher's folder.
    plan.folder = setup->folder_.empty() ? nullptr : setup->folder_.c_str();
    plan.null_fd = setup->null_fd_.get();
    plan.out_fd = setup->out_write_ ? setup->out_write_.get() : setup->null_fd_.get();
    plan.err_fd = setup->err_write_ ? setup->err_write_.get() : setup->null_fd_.get();
    plan.report_fd = setup->report_write_.get();
    return setup;
}

void ChildSetup::close_child_ends() {
    out_write_.reset();
    err_write_.reset();
    report_write_.reset();
}

Status<JobError> ChildSetup::exec_outcome() {
    ChildReport child{};
    ssize_t got;
    do {
        got = ::read(report_read_.get(), &child, sizeof child);
    } while (got < 0 && errno == EINTR);
    report_read_.reset();
    // No bytes means that every write end closed without a report. A short or failed read becomes
    // EIO.
    if (got == 0)
        return {};
    int code = got == static_cast<ssize_t>(sizeof child) ? child.error : EIO;
    return fail(JobError{std::string(step_name(child.step)) + " " + argv0_, code});
}

void reset_signals() {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &defaults, nullptr);
    }
    // The mask is emptied last: a signal held back until now then meets the default action, not a
    // handler of the launcher.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    reset_signals();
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

long clone_child(CloneArgs& args, void (*child)(void*), void* context) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        child(context);
        ::_exit(127);
    }
    // Restoring the mask must not disturb the errno that the caller reads for a failed clone3.
    int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = clone_errno;
    return pid;
}

}  // namespace kestova::platform::linux_detail
