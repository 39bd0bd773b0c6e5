#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_spawn.h"
#include "util/json.h"

namespace kestova::testing {

namespace fs = std::filesystem;

// The driver with one command at a time: each line is written only after the previous one
// was answered, so a command sees everything its predecessors did.
class StepDriver {
public:
    StepDriver(const fs::path& root, const std::vector<std::string>& flags) {
        std::vector<std::string> argv = {KESTOVA_HEADLESS_BINARY};
        argv.insert(argv.end(), flags.begin(), flags.end());
        testing::SpawnedDriver child = testing::spawn_driver(root, std::move(argv));
        pid_ = child.pid;
        in_ = child.stdin_fd;
        out_ = ::fdopen(child.stdout_fd, "r");
        // Console lines are not looked at; drained so the driver never blocks on them.
        err_drain_ = std::thread([fd = child.stderr_fd] {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
    }
    ~StepDriver() { finish(); }

    // Sends one command and answers its reply line; events seen meanwhile are kept.
    Json call(const std::string& cmd, Json args = Json::object()) {
        return answer(send(cmd, std::move(args)));
    }

    // Sends one command without waiting; answer() then waits for its reply.
    int send(const std::string& cmd, Json args = Json::object()) {
        Json request{{"id", ++id_}, {"cmd", cmd}, {"args", std::move(args)}};
        std::string text = request.dump() + "\n";
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return id_;
    }

    Json answer(int id) {
        char* buffer = nullptr;
        size_t size = 0;
        while (::getline(&buffer, &size, out_) > 0) {
            auto parsed = parse_json(buffer);
            if (!parsed)
                continue;
            if (parsed->contains("event"))
                events.push_back(*parsed);
            if (parsed->contains("id") && (*parsed)["id"] == id) {
                std::free(buffer);
                return *parsed;
            }
        }
        std::free(buffer);
        return Json();
    }

    int finish() {
        if (pid_ <= 0)
            return status_;
        ::close(in_);
        char* buffer = nullptr;
        size_t size = 0;
        while (::getline(&buffer, &size, out_) > 0) {
        }
        std::free(buffer);
        ::fclose(out_);
        err_drain_.join();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    std::vector<Json> events;

private:
    pid_t pid_ = -1;
    std::thread err_drain_;
    int in_ = -1;
    FILE* out_ = nullptr;
    int id_ = 0;
    int status_ = -1;
};

}  // namespace kestova::testing
