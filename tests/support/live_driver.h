#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_spawn.h"
#include "util/json.h"

namespace kestova::testing {

// A closed loopback port: nothing the driver sends leaves the machine.
inline constexpr const char* kClosedBaseUrl = "https://127.0.0.1:9";

// What the destructor does with a driver the test left running: a driver with a game running
// may not end on the end of its input.
enum class LeftRunning { EndInput, Kill };

// One headless driver process fed a line at a time, its output read as it comes, so a test can
// act between answers and commands may overlap.
class LiveDriver {
public:
    // `argv` starts with the program; each "NAME=value" of `environment` goes to the driver.
    LiveDriver(const std::filesystem::path& root, std::vector<std::string> argv,
               const std::vector<std::string>& environment = {},
               LeftRunning left_running = LeftRunning::EndInput)
        : argv_(argv),
          left_running_(left_running),
          child_(spawn_driver(root, std::move(argv), environment)) {
        out_reader_ = std::thread([this] { read(child_.stdout_fd, Stream::Out); });
        err_reader_ = std::thread([this] { read(child_.stderr_fd, Stream::Err); });
    }
    ~LiveDriver() {
        if (child_.pid > 0 && left_running_ == LeftRunning::Kill)
            ::kill(child_.pid, SIGKILL);
        finish();
    }
    LiveDriver(const LiveDriver&) = delete;
    LiveDriver& operator=(const LiveDriver&) = delete;

    pid_t pid() const { return child_.pid; }
    const std::vector<std::string>& argv() const { return argv_; }

    // Writes `text` to standard input as it stands.
    void write_input(const std::string& text) {
        EXPECT_EQ(::write(child_.stdin_fd, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    void send_line(const std::string& line) { write_input(line + "\n"); }

    // Sends one command under the next id without waiting; the id.
    int send(const std::string& cmd, const Json& args = Json::object()) {
        std::lock_guard lock(send_mutex_);
        send(++last_id_, cmd, args);
        return last_id_;
    }
    void send(int id, const std::string& cmd, const Json& args = Json::object()) {
        send_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    }
    void close_request() {
        std::lock_guard lock(send_mutex_);
        send_line(Json{{"id", ++last_id_}, {"close", true}}.dump());
    }

    // The answer line of command `id`; null when the output ends without it, a failure when
    // `limit` passes first.
    Json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        const bool settled = changed_.wait_for(
            lock, limit, [&] { return !find_answer(id).is_null() || out_ended_; });
        if (!settled)
            ADD_FAILURE() << "no answer to command " << id << "; stderr: " << err_;
        return find_answer(id);
    }
    // The answer line of `id` when it has come already, else null.
    Json answered(int id) {
        std::lock_guard lock(mutex_);
        return find_answer(id);
    }
    Json call(const std::string& cmd, const Json& args = Json::object(),
              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return answer(send(cmd, args), limit);
    }
    Json call(int id, const std::string& cmd, const Json& args = Json::object()) {
        send(id, cmd, args);
        return answer(id);
    }

    // The first output line `wanted` takes; null after `limit` or the end of output.
    Json wait_for(const std::function<bool(const Json&)>& wanted,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        Json found;
        changed_.wait_for(lock, limit, [&] {
            for (const Json& line : lines_) {
                if (wanted(line)) {
                    found = line;
                    return true;
                }
            }
            return out_ended_;
        });
        return found;
    }
    // Whether `text` appears in the standard error within `limit`.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit,
                          [&] { return err_.find(text) != std::string::npos || err_ended_; });
        return err_.find(text) != std::string::npos;
    }
    bool wait_for_out(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit,
                          [&] { return out_.find(text) != std::string::npos || out_ended_; });
        return out_.find(text) != std::string::npos;
    }
    // Whether the process closed its output (it ends with it) within `limit`, standard input
    // left open.
    bool ended_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return out_ended_; });
    }

    // Closes standard input and waits for the process; its exit status.
    int finish() {
        if (child_.stdin_fd >= 0) {
            ::close(child_.stdin_fd);
            child_.stdin_fd = -1;
        }
        if (child_.pid > 0) {
            int status = 0;
            ::waitpid(child_.pid, &status, 0);
            child_.pid = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        for (std::thread* reader : {&out_reader_, &err_reader_})
            if (reader->joinable())
                reader->join();
        return status_;
    }

    // The standard output's JSON object lines so far.
    std::vector<Json> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The event lines among them.
    std::vector<Json> events() {
        std::lock_guard lock(mutex_);
        std::vector<Json> events;
        for (const Json& line : lines_)
            if (line.contains("event"))
                events.push_back(line);
        return events;
    }
    std::string out() {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }

private:
    enum class Stream { Out, Err };

    Json find_answer(int id) const {
        for (const Json& line : lines_)
            if (line.contains("id") && line["id"] == id)
                return line;
        return Json();
    }

    void read(int fd, Stream stream) {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(mutex_);
            if (stream == Stream::Err) {
                err_.append(buffer, static_cast<std::size_t>(n));
            } else {
                out_.append(buffer, static_cast<std::size_t>(n));
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    auto parsed = parse_json(pending.substr(0, end));
                    pending.erase(0, end + 1);
                    if (parsed && parsed->is_object())
                        lines_.push_back(*parsed);
                }
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        (stream == Stream::Err ? err_ended_ : out_ended_) = true;
        changed_.notify_all();
    }

    std::vector<std::string> argv_;
    LeftRunning left_running_;
    SpawnedDriver child_;
    std::thread out_reader_;
    std::thread err_reader_;
    std::mutex send_mutex_;
    int last_id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> lines_;
    std::string out_;
    std::string err_;
    bool out_ended_ = false;
    bool err_ended_ = false;
    int status_ = -1;
};

}  // namespace kestova::testing
