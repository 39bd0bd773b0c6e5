/*
 * Reads process records from /proc and builds on them a full listing, a count of living group
 * members and the reaping of zombies. One helper fetches the raw stat text and one parser splits
 * it; the single lookup, the listing and the group count all go through both. The directory walks
 * take only entries whose whole name is a number, and pass over a process that vanishes between
 * the listing and the read. Orphaned descendants become children that can be reaped here only
 * after become_subreaper has succeeded.
 */
#include "platform/linux/process_group_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>

namespace kestova::platform::linux_detail {
namespace {

bool read_stat(pid_t pid, std::string& text) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One read is enough, because the fields parsed later stand at the front of the line; whatever
    // lies past 1024 bytes is cut off.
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

// The number must fill the text completely, so "12a" and an empty string are refused. This is also
// what separates the pid folders of /proc from entries such as "self".
bool parse_int(std::string_view text, pid_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    // "pid (comm) state ppid pgrp ..."; comm may contain ") ", so look for the last ')'.
    std::size_t open = text.find(" (");
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    if (!parse_int(text.substr(0, open), stat.pid))
        return std::nullopt;
    // For "7 (a) b) S 1 7 0" the last ')' leaves " S 1 7 0", from which the loop cuts state S,
    // ppid 1 and pgrp 7.
    std::string_view rest = text.substr(close + 1);
    std::string_view fields[3];
    std::size_t at = 0;
    for (auto& field : fields) {
        while (at < rest.size() && rest[at] == ' ')
            ++at;
        std::size_t end = rest.find(' ', at);
        if (end == std::string_view::npos)
            end = rest.size();
        field = rest.substr(at, end - at);
        at = end;
    }
    // A line that ends early leaves the later fields empty, and an empty field fails here.
    if (fields[0].size() != 1 || !parse_int(fields[1], stat.ppid) ||
        !parse_int(fields[2], stat.pgrp))
        return std::nullopt;
    stat.state = fields[0][0];
    return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    std::string text;
    if (!read_stat(pid, text))
        return std::nullopt;
    return parse_proc_stat(text);
}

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

Status<JobError> become_subreaper() {
    static std::once_flag once;
    static int error = 0;
    // The errno of the single attempt is kept, so later callers get the same outcome without a
    // second try.
    std::call_once(once, [] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
            error = errno;
    });
    if (error != 0)
        return fail(JobError{"prctl PR_SET_CHILD_SUBREAPER", error});
    return {};
}

Result<std::size_t, JobError> count_group_and_reap(pid_t pgid, pid_t keep) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return fail(JobError{"opendir /proc", errno});
    const pid_t self = ::getpid();
    std::size_t alive = 0;
    std::string text;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        std::string_view name(entry->d_name);
        if (!parse_int(name, pid))
            continue;
        if (!read_stat(pid, text))
            continue;  // ended meanwhile
        auto stat = parse_proc_stat(text);
        if (!stat || stat->pgrp != pgid)
            continue;
        // Zombies are still listed in /proc but do not count as alive, so a group whose members
        // only wait to be reaped gives 0.
        if (stat->state != 'Z' && stat->state != 'X') {
            ++alive;
        } else if (stat->ppid == self && pid != keep) {
            // Our own zombie child: its pid cannot be reused before this wait.
            ::waitpid(pid, nullptr, WNOHANG);
        }
    }
    ::closedir(proc);
    return alive;
}

}  // namespace kestova::platform::linux_detail
