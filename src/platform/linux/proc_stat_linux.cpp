/*
 * Reads process records from /proc and works out which processes live below a given root.
 * list_proc_stats takes the numeric entries and passes each through read_proc_stat to
 * parse_proc_stat. living_descendants then works on that list alone, without touching /proc, so
 * its answer is only as fresh as the list.
 */
#include "platform/linux/proc_stat_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string>
#include <unordered_map>

namespace kestova::platform::linux_detail {
namespace {

// Fails when the process is gone by the open or by the read. Text beyond the buffer is dropped;
// the fields parsed here sit near its start.
bool read_stat(pid_t pid, std::string& text) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return false;
    text.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

// The whole text must be a number, so "12a" and an empty text fail. This also filters out /proc
// entries such as "self".
bool parse_int(std::string_view text, pid_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    // "pid (comm) state ppid pgrp ... starttime ..."; comm may contain ") ", so look for the
    // last ')'.
    std::size_t open = text.find(" (");
    // In "42 (a) b) S 1 42", open is 2 and close is 8, so the name is the 4 characters "a) b".
    // open points at the space before the parenthesis, so the length cannot go below zero once
    // close lies after it.
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    if (!parse_int(text.substr(0, open), stat.pid))
        return std::nullopt;
    stat.name = std::string(text.substr(open + 2, close - open - 2));
    // Fields after the name, counted from the state (0); the start time is field 19.
    constexpr std::size_t kStartTime = 19;
    std::string_view fields[kStartTime + 1];
    std::string_view rest = text.substr(close + 1);
    std::size_t at = 0;
    std::size_t count = 0;
    while (count < std::size(fields)) {
        while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\n'))
            ++at;
        if (at >= rest.size())
            break;
        std::size_t end = rest.find_first_of(" \n", at);
        if (end == std::string_view::npos)
            end = rest.size();
        fields[count++] = rest.substr(at, end - at);
        at = end;
    }
    if (count < 3 || fields[0].size() != 1 || !parse_int(fields[1], stat.ppid) ||
        !parse_int(fields[2], stat.pgrp))
        return std::nullopt;
    stat.state = fields[0][0];
    // A text that stops before the start time is still accepted and keeps start_time at 0, but a
    // malformed start time rejects the record.
    if (count > kStartTime) {
        auto [end, error] =
            std::from_chars(fields[kStartTime].data(),
                            fields[kStartTime].data() + fields[kStartTime].size(), stat.start_time);
        if (error != std::errc() || end != fields[kStartTime].data() + fields[kStartTime].size())
            return std::nullopt;
    }
    return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    std::string text;
    if (!read_stat(pid, text))
        return std::nullopt;
    return parse_proc_stat(text);
}

// Entries are read one after another, not as one snapshot. A process that ends in between is
// skipped, and parent links may stem from different moments.
Result<std::vector<ProcStat>, JobError> list_proc_stats() {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return fail(JobError{"opendir /proc", errno});
    std::vector<ProcStat> stats;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (!parse_int(entry->d_name, pid))
            continue;
        if (auto stat = read_proc_stat(pid))
            stats.push_back(*stat);
    }
    ::closedir(proc);
    return stats;
}

// Follows parent links upward until a pid with a known verdict, then stores that verdict for the
// whole chain, so later walks stop early. With root 10, 11 under 10, a spared 12 under 11 and 13
// under 12, the walk from 13 marks 11 as 1 and both 12 and 13 as 2, so only 11 counts.
std::size_t living_descendants(const std::vector<ProcStat>& stats, pid_t root,
                               const std::function<bool(const ProcStat&)>& spared) {
    std::unordered_map<pid_t, const ProcStat*> by_pid;
    for (const auto& stat : stats)
        by_pid.emplace(stat.pid, &stat);
    // 1: descends from root, 0: does not, 2: descends from a spared process; filled as chains
    // are walked.
    std::unordered_map<pid_t, int> known{{root, 1}};
    std::vector<pid_t> chain;
    std::size_t alive = 0;
    for (const auto& stat : stats) {
        if (stat.pid == root)
            continue;
        chain.clear();
        // Stays 0 when the walk ends without meeting a known pid, so a broken chain counts as
        // outside the root.
        int verdict = 0;
        for (pid_t at = stat.pid;;) {
            if (auto seen = known.find(at); seen != known.end()) {
                verdict = seen->second;
                break;
            }
            auto found = by_pid.find(at);
            // A parent link that loops (read while pids were reused) ends the walk too.
            if (found == by_pid.end() || found->second->ppid <= 0 || chain.size() > stats.size())
                break;
            chain.push_back(at);
            at = found->second->ppid;
        }
        // From the process nearest the root down: below a spared one, everything is spared.
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            if (verdict == 1 && spared && spared(*by_pid.at(*at)))
                verdict = 2;
            known[*at] = verdict;
        }
        // State matters only for counting: an ended process still passes its verdict on to those
        // below it.
        if (verdict == 1 && stat.state != 'Z' && stat.state != 'X')
            ++alive;
    }
    return alive;
}

}  // namespace kestova::platform::linux_detail
