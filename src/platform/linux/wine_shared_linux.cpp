/*
 * Tells the processes Wine shares among programs from those that belong to one program. A process
 * is judged by its kernel name and, for a session program's name, also by the command line read
 * from /proc. wine_shared_among applies that test over one snapshot of processes and passes a
 * positive verdict down the parent links, so descendants of a shared process count too.
 */
#include "platform/linux/wine_shared_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace kestova::platform::linux_detail {
namespace {

// The kernel keeps at most 15 characters of a process name. The names in both lists fit, so they
// can be compared whole; a longer one would have to be listed cut short.
constexpr std::array<std::string_view, 3> kServerNames = {"wineserver", "wineserver64",
                                                          "wineserver32"};
// Wine names its processes after the Windows program they run, whose full path is their first
// argument.
constexpr std::array<std::string_view, 6> kSessionPrograms = {
    "services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe"};
constexpr std::string_view kSystemFolder = "c:\\windows\\system32\\";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The result points into `cmdline` and lives no longer than its bytes. An index past the end gives
// an empty view, just like an empty argument.
std::string_view argument(std::string_view cmdline, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t end = cmdline.find('\0');
        if (end == std::string_view::npos)
            return {};
        cmdline.remove_prefix(end + 1);
    }
    return cmdline.substr(0, cmdline.find('\0'));
}

std::string read_cmdline(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The program's path and its first argument are all that is looked at.
    char buffer[512];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A process that is gone or has no arguments gives an empty string, which is_wine_shared then
    // refuses for a session program's name.
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

bool is_wine_shared(std::string_view name, std::string_view cmdline) {
    if (std::find(kServerNames.begin(), kServerNames.end(), name) != kServerNames.end())
        return true;
    if (std::find(kSessionPrograms.begin(), kSessionPrograms.end(), name) == kSessionPrograms.end())
        return false;
    const std::string_view program = argument(cmdline, 0);
    // The exact length comes first: the folder has 20 characters, so "services.exe" needs a path
    // of 32. It also keeps the second substr from starting past the end, which would throw.
    if (program.size() != kSystemFolder.size() + name.size() ||
        !equal_ignoring_case(program.substr(0, kSystemFolder.size()), kSystemFolder) ||
        !equal_ignoring_case(program.substr(kSystemFolder.size()), name))
        return false;
    // Explorer is the desktop only when asked to be ("/desktop" or "/desktop=name,size"); as a
    // file manager it is the game's.
    if (name == "explorer.exe") {
        const std::string_view option = argument(cmdline, 1);
        // A shorter option already fails the comparison, so option[8] is read only when there is a
        // ninth character; "/desktops" is refused.
        return equal_ignoring_case(option.substr(0, 8), "/desktop") &&
               (option.size() == 8 || option[8] == '=');
    }
    return true;
}

bool is_wine_shared_process(const ProcStat& stat) {
    // Only a session program's name makes its command line worth reading.
    const bool session = std::find(kSessionPrograms.begin(), kSessionPrograms.end(), stat.name) !=
                         kSessionPrograms.end();
    return is_wine_shared(stat.name, session ? read_cmdline(stat.pid) : std::string());
}

std::vector<pid_t> wine_shared_among(const std::vector<ProcStat>& stats) {
    std::unordered_map<pid_t, const ProcStat*> by_pid;
    for (const auto& stat : stats)
        by_pid.emplace(stat.pid, &stat);
    std::unordered_map<pid_t, bool> known;
    std::vector<pid_t> shared;
    for (const auto& stat : stats) {
        // Climbs from the process to a pid already judged or not in `stats`, then judges the chain
        // from the top down. With 30 started by 20 and 20 by services.exe 10, the chain is 30, 20,
        // 10; 10 is judged first, its verdict passes to 20 and 30, and all three are remembered.
        std::vector<pid_t> chain;
        bool verdict = false;
        for (pid_t at = stat.pid;;) {
            if (auto seen = known.find(at); seen != known.end()) {
                verdict = seen->second;
                break;
            }
            auto found = by_pid.find(at);
            // The size limit ends the climb if the parent links form a loop.
            if (found == by_pid.end() || chain.size() > stats.size())
                break;
            chain.push_back(at);
            at = found->second->ppid;
        }
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            // Below a shared ancestor the test is skipped, and with it the read of /proc.
            verdict = verdict || is_wine_shared_process(*by_pid.at(*at));
            known[*at] = verdict;
        }
        if (verdict)
            shared.push_back(stat.pid);
    }
    return shared;
}

}  // namespace kestova::platform::linux_detail
