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
                answers.emplace(line["id"].dump(), line);
            }
        }
        return answers;
    }
};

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
        root_ = fs::temp_directory_path() /
                ("kestova-headless-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    DriverRun run(const std::string& input,
                  std::vector<std::string> flags = {"--base-url", kBaseUrl}) {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        std::vector<std::string> env_text = {"LOCALAPPDATA=" + root_.string(),
                                             "HOME=" + root_.string(), "PATH=/usr/bin:/bin",
                                             "HOSTNAME=test-host"};
        std::vector<char*> env;
        for (std::string& entry : env_text) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);
        std::string binary = KESTOVA_HEADLESS_BINARY;
        std::vector<char*> argv = {binary.data()};
        for (std::string& flag : flags) {
            argv.push_back(flag.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);

        std::thread writer([&] {
            std::size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            ::close(in[1]);
        });
        DriverRun result;
        std::thread err_reader([&] { result.err = read_all(err[0]); });
        result.out = read_all(out[0]);
        err_reader.join();
        writer.join();
        int status = 0;
        ::waitpid(pid, &status, 0);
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
