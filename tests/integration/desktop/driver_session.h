#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_spawn.h"
#include "util/json.h"

namespace kestova::testing {

// A closed loopback port: nothing the driver sends leaves the machine.
inline constexpr const char* kClosedBaseUrl = "https://127.0.0.1:9";

// One headless driver process driven a line at a time, so a test can act between commands.
class DriverSession {
public:
    DriverSession(const std::filesystem::path& root, std::vector<std::string> argv)
        : child_(spawn_driver(root, std::move(argv))) {
        err_reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(child_.stderr_fd, buffer, sizeof buffer)) > 0)
                err_.append(buffer, static_cast<std::size_t>(n));
        });
    }
    ~DriverSession() {
        if (child_.stdin_fd >= 0)
            finish();
    }
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    pid_t pid() const { return child_.pid; }

    // Sends one command without waiting; its id.
    int send(const std::string& cmd, const Json& args = Json::object()) {
        const std::string line =
            Json{{"id", ++last_id_}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        EXPECT_EQ(::write(child_.stdin_fd, line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
        return last_id_;
    }

    // The answer line of command `id` ({"id", "ok"} or {"id", "err"}); null after `limit`.
    Json answer(int id, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const Json* line = answered(id))
                return *line;
            if (std::chrono::steady_clock::now() > deadline || !read_some(deadline)) {
                ADD_FAILURE() << "no answer to command " << id << "; stderr: " << err_;
                return Json();
            }
        }
    }

    // The answer line of `id` when it has been read already.
    const Json* answered(int id) const {
        for (const Json& line : lines_) {
            if (line.contains("id") && line["id"] == id)
                return &line;
        }
        return nullptr;
    }

    // Sends one command and waits for its answer line.
    Json call(const std::string& cmd, const Json& args = Json::object(),
              std::chrono::seconds limit = std::chrono::seconds(60)) {
        return answer(send(cmd, args), limit);
    }

    // Ends the input and collects everything up to the process's end; the exit status.
    int finish() {
        ::close(child_.stdin_fd);
        child_.stdin_fd = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_some(deadline)) {
        }
        ::close(child_.stdout_fd);
        err_reader_.join();
        ::close(child_.stderr_fd);
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::vector<Json>& lines() const { return lines_; }
    const std::string& err() const { return err_; }

private:
    // Reads what standard output has; false at its end or the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{child_.stdout_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(child_.stdout_fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            auto parsed = parse_json(pending_.substr(0, end));
            EXPECT_TRUE(parsed) << pending_.substr(0, end);
            if (parsed)
                lines_.push_back(*parsed);
            pending_.erase(0, end + 1);
        }
        return true;
    }

    SpawnedDriver child_;
    std::thread err_reader_;
    std::string err_;
    std::string pending_;
    std::vector<Json> lines_;
    int last_id_ = 0;
};

}  // namespace kestova::testing
