#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "util/discard.h"
#include "util/unique_fd.h"

namespace kestova::platform {

namespace {

constexpr int kCaught[] = {SIGTERM, SIGHUP, SIGINT};

struct SignalPipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Never destroyed: a signal may still come while the process ends.
SignalPipe& signal_pipe() {
    static auto* pipe = new SignalPipe;
    return *pipe;
}

// Read by the handler, which may touch nothing but lock-free atomics and write().
std::atomic<int> handler_fd{-1};

void on_signal(int number) {
    const int saved = errno;
    const int fd = handler_fd.load(std::memory_order_relaxed);
    const auto byte = static_cast<unsigned char>(number);
    // Non-blocking: when the pipe is full, enough signals are waiting already.
    if (fd >= 0)
        discard(::write(fd, &byte, 1), "a full pipe has enough");
    errno = saved;
}

}  // namespace

Status<IoError> catch_termination_signals() {
    static std::once_flag once;
    static Status<IoError> outcome;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            outcome = fail(IoError::last("signal pipe"));
            return;
        }
        SignalPipe& pipe = signal_pipe();
        pipe.read_end = UniqueFd(fds[0]);
        pipe.write_end = UniqueFd(fds[1]);
        if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
            outcome = fail(IoError::last("signal pipe"));
            return;
        }
        handler_fd.store(fds[1]);
        struct sigaction action {};
        action.sa_handler = on_signal;
        // Restarted: a read of standard input or a wait must not fail because a signal came.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int number : kCaught) {
            if (::sigaction(number, &action, nullptr) != 0) {
                outcome = fail(IoError::last("sigaction"));
                return;
            }
        }
    });
    return outcome;
}

Result<int, IoError> next_termination_signal() {
    const int fd = signal_pipe().read_end.get();
    if (fd < 0)
        return fail(IoError::from_errno(EBADF, "signal pipe"));
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return static_cast<int>(byte);
        if (n < 0 && errno == EINTR)
            continue;
        return fail(n == 0 ? IoError::from_errno(EPIPE, "signal pipe")
                           : IoError::last("signal pipe"));
    }
}

}  // namespace kestova::platform
