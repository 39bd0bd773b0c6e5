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

// The program and arguments GLib starts for a desktop entry: the Exec string as its key file
// reader gives it, split by its shell rules, "%%" read as a literal percent sign. Empty when
// GLib cannot read the entry.
inline std::vector<std::string> glib_exec_argv(const std::filesystem::path& entry) {
    std::vector<std::string> argv;
    GKeyFile* file = g_key_file_new();
    gchar* exec = nullptr;
    gchar** parts = nullptr;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
        exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &parts, nullptr)) {
        for (gchar** part = parts; *part != nullptr; ++part) {
            std::string arg = *part;
            for (std::size_t at = 0; (at = arg.find("%%", at)) != std::string::npos; ++at)
                arg.erase(at, 1);
            argv.push_back(arg);
        }
        g_strfreev(parts);
    }
    g_free(exec);
    g_key_file_free(file);
    return argv;
}

// Whether GLib's application info takes the entry (it also wants the program to exist).
inline bool glib_takes_entry(const std::filesystem::path& entry) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr)
        return false;
    g_object_unref(info);
    return true;
}

}  // namespace kestova::testing
