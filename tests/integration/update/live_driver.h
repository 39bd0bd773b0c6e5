/*
 * Runs the headless driver as a child process and lets a test write a command, wait for its answer
 * and then decide what to send next. One thread drains standard output into whole JSON lines and
 * another drains standard error; both store under one mutex, and new output wakes the waiting
 * calls. finish() closes the driver's input, reaps it and joins the threads, so text read after it
 * is complete.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_spawn.h"
#include "util/json.h"

namespace kestova::testing {

// A headless driver fed one line at a time, so a test can act between answers.
class LiveDriver {
public:
    LiveDriver(const std::filesystem::path& root, std::vector<std::string> argv,
               const std::string& path = kDriverPath)
        : child_(spawn_driver(root, std::move(argv), {"PATH=" + path})) {
        // Started in the body, not the initialiser list: mutex_ and cv_ are declared after the
        // threads and would not be constructed yet.
        out_reader_ = std::thread([this] { read_out(); });
        err_reader_ = std::thread([this] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(child_.stderr_fd, buffer, sizeof buffer)) > 0;) {
                std::lock_guard lock(mutex_);
                err_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    ~LiveDriver() { finish(); }

    // Only valid before finish(), which closes the pipe written to here.
    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(child_.stdin_fd, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }

    // The answer line of command `id`; null after the time limit or the end of output.
    Json answer(int id, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return wait_for([id](const Json& line) { return line.value("id", -1) == id; }, limit);
    }

    // Searches from the first line on, so an answer that came before the call is found, and found
    // again by a later call. `wanted` runs with mutex_ held and must not call lines(), out() or
    // err(), which would deadlock.
    Json wait_for(const std::function<bool(const Json&)>& wanted,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        Json found;
        cv_.wait_for(lock, limit, [&] {
            for (const Json& line : lines_) {
                if (wanted(line)) {
                    found = line;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

    // Whether the process closed its output (it ends with it) within `limit`, standard input
    // left open.
    bool ended_within(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return ended_; });
    }

    // Closes standard input and waits for the process; its exit status.
    int finish() {
        // A negative pid marks a reaped child, so the destructor may follow a test's own finish()
        // and gets the saved status.
        if (child_.pid < 0) {
            return status_;
        }
        ::close(child_.stdin_fd);
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
        // The readers keep draining during waitpid, so a child with much left to say cannot block
        // on a full pipe.
        child_.pid = -1;
        out_reader_.join();
        err_reader_.join();
        // Death by a signal gives -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    std::vector<Json> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }
    std::string out() {
        std::lock_guard lock(mutex_);
        return out_;
    }

private:
    void read_out() {
        char buffer[4096];
        // Holds the unfinished end of a read: after `{"id":1}` with its newline and then `{"id`,
        // the first is stored and `{"id` waits for more bytes.
        std::string pending;
        for (ssize_t n; (n = ::read(child_.stdout_fd, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            out_.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                auto parsed = parse_json(pending.substr(0, end));
                pending.erase(0, end + 1);
                // Other text is left out of lines_ but stays in out_.
                if (parsed && parsed->is_object()) {
                    lines_.push_back(*parsed);
                }
            }
            cv_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    SpawnedDriver child_;
    std::thread out_reader_;
    std::thread err_reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Json> lines_;
    std::string out_;
    std::string err_;
    bool ended_ = false;
    int status_ = -1;
};

}  // namespace kestova::testing
