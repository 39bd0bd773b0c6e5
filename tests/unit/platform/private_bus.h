/*
 * Starts helper programs for the bus tests and talks to them over a pipe on their standard output.
 * Child spawns, reads and reaps; PrivateBus and FakeSystemd each hold one and take its first line
 * as the sign that the helper is up. A FakeSystemd finds its bus through the environment that a
 * PrivateBus sets, so the bus has to be created first and outlive it. Callers check ready() before
 * using either.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "util/json.h"

extern char** environ;

// A private message bus and a stand-in service manager on it, for the scope tests.
namespace kestova::testing {

// A child with its standard output on a pipe, killed and reaped at the end.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy on descriptor 1 is not close-on-exec, so it survives into the program, while
        // both original pipe ends are closed there by O_CLOEXEC.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        // posix_spawnp finds the end of the arguments by this null pointer; the others point into
        // argv, which lives until the constructor returns.
        args.push_back(nullptr);
        // A failed spawn is not reported here: pid_ stays -1, and read_line returns none because
        // the pipe has no writer left.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        // The parent then drops its own write end; while it stayed open, a read would never see
        // end of file after the child's exit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its output; none when it ended or `limit` passed first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        // One deadline covers the whole call, so output that trickles in without a newline can't
        // extend the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Buffered text is searched before polling, since one read may bring several lines:
            // after "a\nb\n" the next call returns "b" without touching the pipe.
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watch{out_, POLLIN, 0};
            // A remainder under one millisecond is cut to 0 and counts as expired; a negative
            // value must not reach poll, which would then wait forever.
            if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[1024];
            ssize_t got = ::read(out_, buffer, sizeof buffer);
            // At end of file an unterminated last line stays in pending_ and is not returned.
            if (got <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Its exit code once it ended by itself.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // A reaped pid may be given to another process, so it is forgotten and the destructor
        // won't kill it. pid() returns -1 from here on; callers that still need the pid take it
        // before.
        pid_ = -1;
        // Death by a signal gives -1, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// dbus-daemon with the session configuration; DBUS_SESSION_BUS_ADDRESS names it meanwhile.
class PrivateBus {
public:
    PrivateBus() : daemon_({"dbus-daemon", "--session", "--print-address", "--nofork"}) {
        if (auto line = daemon_.read_line(std::chrono::seconds(10)))
            address_ = *line;
        // The variable is set even when no address came, so a bus that failed to start doesn't
        // leave the tests talking to the real session bus.
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    bool ready() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    // Members are destroyed in reverse order: env_ goes first, and only then is the daemon it
    // names killed.
    Child daemon_;
    std::string address_;
    std::optional<ScopedEnv> env_;
};

// The stand-in service manager (mode: done, move, failed, refuse, silent); it records every call.
class FakeSystemd {
public:
    FakeSystemd(const std::string& mode, const std::filesystem::path& record,
                const std::string& scope_parent = {})
        : record_(record), child_(argv(mode, record, scope_parent)) {
        // An empty optional differs from "ready", so a timeout, an early exit and a different
        // first line all leave ready_ false.
        ready_ = child_.read_line(std::chrono::seconds(10)) == "ready";
    }
    bool ready() const { return ready_; }

    std::vector<Json> calls() const {
        std::vector<Json> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            // Lines that don't parse as JSON are skipped, so they don't count in the number of
            // calls.
            if (auto parsed = parse_json(line))
                lines.push_back(*parsed);
        }
        return lines;
    }

private:
    static std::vector<std::string> argv(const std::string& mode,
                                         const std::filesystem::path& record,
                                         const std::string& scope_parent) {
        std::vector<std::string> args = {KESTOVA_FAKE_SYSTEMD, mode, record.string()};
        if (!scope_parent.empty())
            args.push_back(scope_parent);
        return args;
    }
    std::filesystem::path record_;
    Child child_;
    bool ready_ = false;
};

}  // namespace kestova::testing
