/*
 * Runs the driver as a child process and turns what it printed into data a test can check. The
 * fixture gives the test a folder of its own and removes it afterwards; run() hands that folder to
 * the child, feeds it the whole input, gathers both output streams and the exit code, and parses
 * standard output into a DriverRun.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_spawn.h"
#include "util/json.h"

extern char** environ;

namespace kestova {
namespace testing {

namespace fs = std::filesystem;

// A closed loopback port: nothing the driver sends leaves the machine.
inline constexpr const char* kBaseUrl = "https://127.0.0.1:9";

struct DriverRun {
    int status = -1;
    std::vector<Json> lines;  // standard output, one JSON object a line
    std::string out;
    std::string err;

    std::map<std::string, Json> answers_by_id() const {
        std::map<std::string, Json> answers;
        for (const Json& line : lines) {
            if (line.contains("id")) {
                // emplace keeps the first line for a repeated id. The key is the id's JSON text,
                // so the number 1 is found under 1 and the string "1" under its quoted form.
                answers.emplace(line["id"].dump(), line);
            }
        }
        return answers;
    }
};

// Reads until end of file or an error, then closes fd, so the caller must not close it again.
inline std::string read_all(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

class HeadlessDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes running side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("kestova-headless-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    DriverRun run(const std::string& input,
                  std::vector<std::string> flags = {"--base-url", kBaseUrl}) {
        std::vector<std::string> argv = {KESTOVA_HEADLESS_BINARY};
        argv.insert(argv.end(), flags.begin(), flags.end());
        SpawnedDriver child = spawn_driver(root_, std::move(argv));
        const pid_t pid = child.pid;

        // Input is written on its own thread because a child blocked on a full output pipe would
        // stop reading, and both sides would then wait for ever.
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = ::write(child.stdin_fd, input.data() + done, input.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            ::close(child.stdin_fd);
        });
        DriverRun result;
        std::thread err_reader([&] { result.err = read_all(child.stderr_fd); });
        result.out = read_all(child.stdout_fd);
        err_reader.join();
        writer.join();
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code and is reported as -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            auto parsed = parse_json(line);
            EXPECT_TRUE(parsed && parsed->is_object()) << "not a JSON object line: " << line;
            if (parsed && parsed->is_object()) {
                result.lines.push_back(*parsed);
            }
        }
        return result;
    }

    fs::path root_;
};

}  // namespace testing
}  // namespace kestova
