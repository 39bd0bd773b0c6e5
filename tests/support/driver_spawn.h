#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kestova::testing {

// A child process with its standard input, output and error on pipes held by the test.
struct SpawnedDriver {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// The small fixed PATH drivers get unless a test gives its own.
inline constexpr const char* kDriverPath = "/usr/bin:/bin";

// The file a shell would start for `program`: itself when it holds a slash, else the first
// executable of that name in the folders of `path`.
inline std::string program_on_path(const std::string& program, const std::string& path) {
    if (program.find('/') != std::string::npos)
        return program;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string file = path.substr(start, end - start) + "/" + program;
        if (::access(file.c_str(), X_OK) == 0)
            return file;
        start = end + 1;
    }
    return program;
}

// Starts `argv` with the data root pointing at `root`, a small fixed PATH (a bare argv[0] is
// looked up there) and HOSTNAME test-host; nothing else of the test's environment is passed on.
// Each "NAME=value" of `environment` replaces the variable of that name or adds it.
inline SpawnedDriver spawn_driver(const std::filesystem::path& root, std::vector<std::string> argv,
                                  const std::vector<std::string>& environment = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env_text = {"LOCALAPPDATA=" + root.string(), "HOME=" + root.string(),
                                         std::string("PATH=") + kDriverPath, "HOSTNAME=test-host"};
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env_text, [&](const std::string& old) { return old.starts_with(name); });
        env_text.push_back(entry);
    }
    std::string path = kDriverPath;
    for (const std::string& entry : env_text)
        if (entry.starts_with("PATH="))
            path = entry.substr(5);
    std::vector<char*> env;
    for (std::string& entry : env_text) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    SpawnedDriver child;
    const std::string program = program_on_path(argv[0], path);
    EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, args.data(), env.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    child.stdin_fd = in[1];
    child.stdout_fd = out[0];
    child.stderr_fd = err[0];
    return child;
}

}  // namespace kestova::testing
