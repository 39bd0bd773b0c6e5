#pragma once

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kestova::testing {

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs `argv` (argv[0] looked up on PATH) and waits for it.
inline ProgramRun run_program(std::vector<std::string> argv) {
    int pipe_fds[2];
    ProgramRun run;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        run.output = "could not start " + argv[0];
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The program and arguments GLib would start for a desktop entry: GDesktopAppInfo's Exec, split
// by its shell rules, with "%%" as a literal percent sign. Empty when GLib refuses the entry.
inline std::vector<std::string> glib_exec_argv(const std::filesystem::path& entry) {
    std::vector<std::string> argv;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr)
        return argv;
    gchar** parts = nullptr;
    if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &parts,
                           nullptr)) {
        for (gchar** part = parts; *part != nullptr; ++part) {
            std::string arg = *part;
            for (std::size_t at = 0; (at = arg.find("%%", at)) != std::string::npos; ++at)
                arg.erase(at, 1);
            argv.push_back(arg);
        }
        g_strfreev(parts);
    }
    g_object_unref(info);
    return argv;
}

}  // namespace kestova::testing
