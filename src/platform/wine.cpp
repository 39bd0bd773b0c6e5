#include "platform/wine.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "util/discard.h"

namespace kestova::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTranslateLimit = 60s;
// How long the server stays after the prefix's last program: long enough for the program
// started right after the session to find it.
constexpr std::chrono::seconds kServerLinger = 10s;
constexpr std::chrono::milliseconds kServerStartLimit = 30s;
// A new prefix is made by the session's first program: about 12 s on an idle machine.
constexpr std::chrono::milliseconds kSessionStartLimit = 180s;

std::optional<std::filesystem::path> absolute_program(const std::string& name) {
    const char* path_value = std::getenv("PATH");
    auto found = find_program(name, path_value ? path_value : "/usr/bin:/bin");
    if (!found)
        return std::nullopt;
    std::error_code error;
    auto absolute = std::filesystem::absolute(*found, error);
    if (error || !std::filesystem::is_regular_file(absolute, error) ||
        ::access(absolute.c_str(), X_OK) != 0)
        return std::nullopt;
    return absolute.lexically_normal();
}

std::string winepath_program(const std::filesystem::path& wine) {
    if (!wine.empty() && wine.has_parent_path()) {
        auto sibling = wine.parent_path() / "winepath";
        std::error_code error;
        if (std::filesystem::is_regular_file(sibling, error))
            return sibling.string();
    }
    return "winepath";
}

// Reads what is waiting on `pipe` into `text` (when given) without blocking.
bool drain(const UniqueFd& pipe, std::string* text) {
    std::array<char, 4096> buffer;
    for (;;) {
        auto got = read_output(pipe, buffer, 0ms);
        if (!got || got->status == ReadStatus::End)
            return false;
        if (got->status == ReadStatus::Idle)
            return true;
        if (text && text->size() < 64 * 1024)
            text->append(buffer.data(), got->size);
    }
}

std::optional<std::filesystem::path> executable_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

// The prefix Wine uses for the launcher's environment; none without WINEPREFIX or HOME.
std::optional<std::filesystem::path> wine_prefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix)
        return std::filesystem::path(prefix);
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::filesystem::path(home) / ".wine";
    return std::nullopt;
}

// Runs `argv` in no job and waits for it, ending it and what it started after `limit`.
void run_outside_jobs(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    JobSpec job_spec;
    job_spec.argv = std::move(argv);
    job_spec.output = Output::Null;
    auto started = Process::start(job_spec);
    if (!started)
        return;
    if (!started->wait_for(limit))
        started->kill_tree();
    started->wait();
}

}  // namespace

std::optional<std::filesystem::path> find_wineserver(const std::filesystem::path& wine) {
    if (const char* server = std::getenv("WINESERVER"); server && *server)
        return absolute_program(server);
    // Only the server beside the wine program surely speaks its protocol.
    if (!wine.has_parent_path())
        return std::nullopt;
    return executable_file(wine.parent_path() / "wineserver");
}

void start_wine_shared_processes(const std::filesystem::path& wine) {
    auto server = find_wineserver(wine);
    auto prefix = wine_prefix();
    if (!server || !prefix)
        return;
    // The server works in the prefix's folder; Wine fills an empty one with the first program.
    std::error_code error;
    std::filesystem::create_directories(*prefix, error);
    // Exits at once: 0 when it started one (which detaches from it), 2 when one runs already.
    run_outside_jobs({server->string(), "-p" + std::to_string(kServerLinger.count())},
                     kServerStartLimit);
    // Any program starts the session; this one only prints a path.
    run_outside_jobs({wine.string(), "winepath.exe", "-w", "C:\\"}, kSessionStartLimit);
}

std::optional<std::filesystem::path> find_wine() {
    const char* wine = std::getenv("WINE");
    return absolute_program(wine && *wine ? wine : "wine");
}

bool wine_available(const std::string& wine) {
    return absolute_program(wine).has_value();
}

bool is_windows_program(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::string z_drive_path(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/')
            c = '\\';
    }
    return text;
}

std::string windows_path(const std::filesystem::path& path, const std::filesystem::path& wine,
                         JobKind job_kind) {
    // Else winepath starts them in its job, and the program run after it finds them there.
    start_wine_shared_processes(wine);
    JobSpec job_spec;
    job_spec.argv = {winepath_program(wine), "-w", path.string()};
    job_spec.kind = job_kind;
    // Whatever winepath leaves running is the session's, not winepath's.
    job_spec.on_close = OnClose::LeaveRunning;
    auto job = Job::start(job_spec);
    if (!job)
        return z_drive_path(path);
    UniqueFd out = job->take_stdout();
    UniqueFd err = job->take_stderr();
    std::string text;
    const auto deadline = Clock::now() + kTranslateLimit;
    std::optional<ProcessExit> exit;
    bool out_open = true;
    while (Clock::now() < deadline) {
        out_open = out_open && drain(out, &text);
        drain(err, nullptr);
        auto ended = job->poll_main();
        if (!ended)
            break;
        if (*ended) {
            exit = **ended;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!exit) {
        discard(job->kill_all(), "may have ended");
        return z_drive_path(path);
    }
    if (out_open)
        drain(out, &text);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (exit->exit_code != 0 || text.empty())
        return z_drive_path(path);
    return text;
}

}  // namespace kestova::platform
