/*
 * Holds each job in a cgroup v2 folder of its own, so that its processes are counted, awaited and
 * killed through kernel files. The parent folder is chosen once per process: the launcher's own
 * cgroup when writable, else a scope asked of the user's service manager. Groups below it carry
 * names that record their creator, by which a later launcher finds the abandoned ones. Counting,
 * waiting and killing first move the processes picked by wine_shared_among out to the launcher's
 * own cgroup. An open directory descriptor marks a group as owned, and its destructor then removes
 * the folder.
 */
#include "platform/linux/cgroup_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/proc_stat_linux.h"
#include "platform/linux/systemd_scope_linux.h"
#include "platform/linux/wine_shared_linux.h"
#include "util/try.h"

namespace kestova::platform::linux_detail {
namespace {

// The whole content of a small file; kernfs files must be read from offset 0 in one go.
Result<std::string, JobError> read_small(int fd, const char* what) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread leaves the descriptor's own offset alone, so a descriptor kept open, as for
        // cgroup.events, can be read afresh from the start at each call.
        ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(JobError::from_errno(std::string("read ") + what));
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

Result<std::string, JobError> read_path(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(JobError::from_errno("open " + path.string()));
    return read_small(fd.get(), path.c_str());
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        // Runs of blanks give no empty fields: "a  b" yields two.
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// mountinfo escapes blanks and backslashes as \ooo.
std::string unescape_octal(std::string_view text) {
    auto octal = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash counts only with three octal digits after it: "\040" gives 0 * 64 + 4 * 8 +
        // 0 = 32, a blank. Other text is copied as it stands.
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Serial part of a group's name. It is atomic because jobs may start on several threads, and two
// equal names would make the second mkdir fail.
std::atomic<unsigned long long> next_group{1};

constexpr std::string_view kGroupPrefix = "kestova-job-";
constexpr const char* kLeafName = "launcher";
constexpr const char* kScopePrefix = "app-kestova-";
// How long the first job waits for the user's service manager to make the launcher's scope.
constexpr std::chrono::milliseconds kScopeWait{5000};
// How long a left group's processes may take to die.
constexpr std::chrono::milliseconds kLeftKillWait{5000};

template <class Number>
bool parse_number(std::string_view text, Number& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: an empty field, "12x" or a value too large for Number is
    // refused. `value` may have been changed even then.
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::uint64_t own_pid_namespace() {
    struct stat info {};
    // The inode number tells pid namespaces apart; 0 means it could not be read.
    return ::stat("/proc/self/ns/pid", &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Removes `folder` after the groups below it (a group's files go with it).
bool remove_groups(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> below;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Links are passed over so that the removal stays inside this tree.
        if (entry.is_directory(error) && !entry.is_symlink(error))
            below.push_back(entry.path());
    }
    for (const auto& inner : below)
        remove_groups(inner);
    // rmdir fails while a live process or an inner group remains, hence the inner ones go first. A
    // folder that is already gone counts as removed.
    return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

Result<std::filesystem::path, JobError> decide_job_parent() {
    auto own = own_cgroup_folder();
    // A failure to find the cgroup2 mount is returned here too, since asking for a scope needs
    // that mount as well.
    if (!own || group_writable(*own))
        return own;
    const std::string unit = kScopePrefix + std::to_string(::getpid()) + ".scope";
    TRY(start_delegated_scope(unit, ::getpid(), kScopeWait));
    auto scope = TRY(own_cgroup_folder());
    // An unchanged folder shows that the process did not end up in the new scope, even though the
    // request succeeded.
    if (scope == *own || !group_writable(scope))
        return fail(JobError{"use the delegated scope " + unit, EACCES});
    // After this move own_cgroup_folder gives scope/launcher, so the scope's path must be the one
    // taken before it. Jobs then become siblings of the leaf.
    TRY(enter_leaf(scope));
    return scope;
}

}  // namespace

std::optional<std::filesystem::path> cgroup2_mount_in(std::string_view mountinfo) {
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', at);
        if (end == std::string_view::npos)
            end = mountinfo.size();
        auto fields = split_fields(mountinfo.substr(at, end - at));
        at = end + 1;
        // id parent dev root mountpoint options [optional...] - fstype source superoptions
        for (std::size_t i = 5; i + 1 < fields.size(); ++i) {
            // Optional fields vary in number, so the lone "-" locates the type: in "30 24 0:26 /
            // /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw" it is field 7, the type field 8 and
            // the mount point field 4.
            if (fields[i] == "-") {
                if (fields[i + 1] == "cgroup2")
                    return std::filesystem::path(unescape_octal(fields[4]));
                break;
            }
        }
    }
    return std::nullopt;
}

std::filesystem::path own_group_folder(const std::filesystem::path& mount,
                                       std::string_view proc_cgroup) {
    std::size_t at = 0;
    while (at < proc_cgroup.size()) {
        std::size_t end = proc_cgroup.find('\n', at);
        if (end == std::string_view::npos)
            end = proc_cgroup.size();
        std::string_view line = proc_cgroup.substr(at, end - at);
        at = end + 1;
        // The v2 entry has hierarchy 0 and no controller names: "0::/user.slice/a" on the mount
        // /sys/fs/cgroup gives /sys/fs/cgroup/user.slice/a.
        if (line.substr(0, 3) == "0::") {
            std::string relative(line.substr(3));
            // Joining a path that starts with "/" would discard the mount, so leading slashes go
            // first. "0::/" leaves nothing and means the mount itself.
            while (!relative.empty() && relative.front() == '/')
                relative.erase(relative.begin());
            // A path outside our namespace's view reads as "/.." and cannot be used.
            if (relative.rfind("..", 0) == 0)
                return mount;
            return relative.empty() ? mount : mount / relative;
        }
    }
    return mount;
}

Result<std::filesystem::path, JobError> own_cgroup_folder() {
    auto mountinfo = TRY(read_path("/proc/self/mountinfo"));
    auto mount = cgroup2_mount_in(mountinfo);
    if (!mount)
        return fail(JobError{"find cgroup2 mount", ENOENT});
    auto own = read_path("/proc/self/cgroup");
    // An unreadable own entry is no error: the mount's root stands in, and callers test whether
    // they can write there.
    return own ? own_group_folder(*mount, *own) : *mount;
}

bool group_writable(const std::filesystem::path& folder) {
    const auto procs = folder / "cgroup.procs";
    // Making a group needs the folder writable; moving a process between groups needs write access
    // to cgroup.procs of their common ancestor. AT_EACCESS tests the effective ids, which the
    // later calls are judged by.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0 &&
           ::faccessat(AT_FDCWD, procs.c_str(), W_OK, AT_EACCESS) == 0;
}

Status<JobError> enter_leaf(const std::filesystem::path& scope) {
    const auto leaf = scope / kLeafName;
    // A leaf that is already there is used as it is.
    if (::mkdir(leaf.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(JobError::from_errno("mkdir " + leaf.string()));
    UniqueFd procs(::open((leaf / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
    if (!procs)
        return fail(JobError::from_errno("open " + leaf.string() + "/cgroup.procs"));
    // Writing one's own pid moves every thread of the process.
    const std::string self = std::to_string(::getpid());
    while (::write(procs.get(), self.data(), self.size()) != static_cast<ssize_t>(self.size())) {
        if (errno != EINTR)
            return fail(JobError::from_errno("move into " + leaf.string()));
    }
    return {};
}

Result<std::filesystem::path, JobError> job_parent_folder() {
    static std::once_flag once;
    static std::optional<Result<std::filesystem::path, JobError>> decided;
    // A failure is kept as well, so later jobs do not wait for the service manager again. Deciding
    // anew after enter_leaf would also start from the leaf instead of the scope.
    std::call_once(once, [] { decided.emplace(decide_job_parent()); });
    return *decided;
}

std::string format_job_group_name(const JobGroupName& name) {
    // Pid 812, serial 3, start time 99120, namespace 4026531836 and KillAll give
    // "kestova-job-812-3-99120-4026531836-kill". parse_job_group_name relies on this order and on
    // no field holding a "-".
    return std::string(kGroupPrefix) + std::to_string(name.pid) + "-" +
           std::to_string(name.serial) + "-" + std::to_string(name.start_time) + "-" +
           std::to_string(name.pid_namespace) + "-" +
           (name.on_close == OnClose::KillAll ? "kill" : "leave");
}

std::optional<JobGroupName> parse_job_group_name(std::string_view text) {
    if (text.substr(0, kGroupPrefix.size()) != kGroupPrefix)
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(kGroupPrefix.size());
    for (;;) {
        const std::size_t end = rest.find('-');
        // With no "-" left, `end` is npos and substr takes the whole rest as the last field.
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest = rest.substr(end + 1);
    }
    JobGroupName name;
    if (fields.size() == 2) {
        // An older launcher's name: the creator's pid and a serial only.
        name.on_close = OnClose::LeaveRunning;
        if (!parse_number(fields[0], name.pid) || name.pid <= 0 ||
            !parse_number(fields[1], name.serial))
            return std::nullopt;
        return name;
    }
    // Namespace 0 is refused here because remove_left_job_groups takes it as the mark of an older,
    // two-field name.
    if (fields.size() != 5 || !parse_number(fields[0], name.pid) || name.pid <= 0 ||
        !parse_number(fields[1], name.serial) || !parse_number(fields[2], name.start_time) ||
        !parse_number(fields[3], name.pid_namespace) || name.pid_namespace == 0)
        return std::nullopt;
    if (fields[4] == "kill")
        name.on_close = OnClose::KillAll;
    else if (fields[4] == "leave")
        name.on_close = OnClose::LeaveRunning;
    else
        return std::nullopt;
    return name;
}

JobGroupName own_job_group_name(OnClose on_close) {
    JobGroupName name;
    name.pid = ::getpid();
    name.pid_namespace = own_pid_namespace();
    // The start time tells this process from a later one that got the same pid. The serial is left
    // for the caller to set.
    if (auto self = read_proc_stat(name.pid))
        name.start_time = self->start_time;
    name.on_close = on_close;
    return name;
}

LeftGroups remove_left_job_groups(const std::filesystem::path& folder) {
    LeftGroups left;
    const std::uint64_t namespace_here = own_pid_namespace();
    std::error_code error;
    // Groups are gathered first and removed after the walk, so the folder does not change under
    // the iterator.
    std::vector<std::pair<std::filesystem::path, JobGroupName>> stale;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        auto name = parse_job_group_name(entry.path().filename().string());
        const bool older = name && name->pid_namespace == 0;
        // A pid has meaning only within its namespace: a group from another one could look
        // abandoned while its creator still runs.
        if (!name || (!older && name->pid_namespace != namespace_here))
            continue;
        struct stat info {};
        // lstat keeps a link with a fitting name from being followed, and groups owned by other
        // users stay untouched.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        // The creator runs as long as its pid shows the same start time (an older name has
        // none: while its pid runs at all).
        auto creator = read_proc_stat(name->pid);
        if (creator && (older || creator->start_time == name->start_time))
            continue;
        stale.emplace_back(entry.path(), *name);
    }
    for (auto& [path, name] : stale) {
        auto group = CgroupGroup::open(path);
        if (!group)
            continue;
        auto busy = group->populated();
        if (!busy) {
            // Without release() the destructor would try to remove the folder at the end of this
            // turn.
            group->release();
            continue;
        }
        if (*busy && name.on_close == OnClose::LeaveRunning) {
            ++left.running;
            group->release();
            continue;
        }
        // Killing alone is not enough, as rmdir fails until the processes are gone. An error while
        // waiting counts as not empty, and the group is left in place.
        if (*busy &&
            (!group->kill() || !group->wait_empty(kLeftKillWait.count()).value_or(false))) {
            group->release();
            continue;
        }
        if (group->remove())
            ++left.removed;
    }
    return left;
}

Result<CgroupGroup, JobError> CgroupGroup::create(OnClose on_close) {
    auto parent = TRY(job_parent_folder());
    JobGroupName name = own_job_group_name(on_close);
    name.serial = next_group.fetch_add(1);
    auto made = parent / format_job_group_name(name);
    if (::mkdir(made.c_str(), 0755) != 0)
        return fail(JobError::from_errno("mkdir " + made.string()));
    auto group = TRY(open(std::move(made)));
    // Not every kernel with cgroup v2 offers cgroup.kill, and kill() depends on it. On this return
    // the destructor removes the folder just made.
    if (::faccessat(group.dir_.get(), "cgroup.kill", W_OK, 0) != 0)
        return fail(JobError::from_errno("cgroup.kill"));
    return group;
}

Result<CgroupGroup, JobError> CgroupGroup::open(std::filesystem::path folder) {
    CgroupGroup group;
    group.folder_ = std::move(folder);
    // Once dir_ is set this object owns the folder: leaving scope without release() removes it,
    // also on the error return for cgroup.events.
    group.dir_ = UniqueFd(::open(group.folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!group.dir_)
        return fail(JobError::from_errno("open " + group.folder_.string()));
    group.events_ = UniqueFd(::openat(group.dir_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
    if (!group.events_)
        return fail(JobError::from_errno("open cgroup.events"));
    return group;
}

// Gives up the group but leaves its folder and processes as they are.
void CgroupGroup::release() {
    events_.reset();
    dir_.reset();
}

CgroupGroup::~CgroupGroup() {
    remove();
}

bool CgroupGroup::remove() {
    // No descriptor means released or already removed, so a repeated call, or the destructor after
    // release(), does nothing.
    if (!dir_)
        return true;
    events_.reset();
    // dir_ is cleared before the outcome is known, so a failed removal is not tried again by the
    // destructor.
    dir_.reset();
    return remove_groups(folder_);
}

Result<std::vector<pid_t>, JobError> CgroupGroup::member_pids() const {
    // cgroup.procs lists direct members only, while populated() also covers groups below this one.
    UniqueFd procs(::openat(dir_.get(), "cgroup.procs", O_RDONLY | O_CLOEXEC));
    if (!procs)
        return fail(JobError::from_errno("open cgroup.procs"));
    auto text = TRY(read_small(procs.get(), "cgroup.procs"));
    std::vector<pid_t> pids;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        pid_t pid = 0;
        if (parse_number(std::string_view(text).substr(at, end - at), pid))
            pids.push_back(pid);
        at = end + 1;
    }
    return pids;
}

// Works as best it can: on a failure the processes stay in the job and the caller carries on.
void CgroupGroup::let_go_of_wine_shared() const {
    auto pids = member_pids();
    if (!pids)
        return;
    std::vector<ProcStat> stats;
    for (pid_t pid : *pids) {
        // A process that ended since the listing has no stat to read and drops out.
        if (auto stat = read_proc_stat(pid))
            stats.push_back(std::move(*stat));
    }
    const std::vector<pid_t> shared = wine_shared_among(stats);
    if (shared.empty())
        return;
    auto own = own_cgroup_folder();
    if (!own)
        return;
    UniqueFd procs(::open((*own / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
    if (!procs)
        return;
    // The kernel takes one pid per write, hence a write for each process.
    for (pid_t pid : shared) {
        const std::string text = std::to_string(pid);
        // A process that has ended meanwhile cannot be moved; nothing else is to be done.
        while (::write(procs.get(), text.data(), text.size()) < 0 && errno == EINTR) {
        }
    }
}

Result<std::size_t, JobError> CgroupGroup::count_processes() const {
    let_go_of_wine_shared();
    auto pids = TRY(member_pids());
    return pids.size();
}

Result<bool, JobError> CgroupGroup::populated() const {
    auto text = TRY(read_small(events_.get(), "cgroup.events"));
    auto at = text.find("populated ");
    if (at == std::string::npos)
        return fail(JobError{"parse cgroup.events", EINVAL});
    // "populated " is 10 characters long, so at + 10 is the digit after it: "populated 0" means
    // that no live process is left.
    return text.compare(at + 10, 1, "0") != 0;
}

Result<bool, JobError> CgroupGroup::wait_empty(long long timeout_ms) const {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Repeated on each turn, since a shared process may appear during the wait and would keep
        // the group from ever becoming empty.
        let_go_of_wine_shared();
        auto busy = TRY(populated());
        if (!busy)
            return true;
        // The group is looked at before the time is, so a timeout of 0 still gives one real
        // answer. Less than a millisecond left rounds down to 0 and ends the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // A change of cgroup.events wakes the poll; the bound covers a missed wake-up.
        pollfd watch{events_.get(), POLLPRI, 0};
        // With 1000 ms left the poll sleeps at most 250, with 80 left at most 80. An interrupted
        // poll just starts another turn, measured against the same deadline.
        int slice = static_cast<int>(std::min<long long>(left.count(), 250));
        if (::poll(&watch, 1, slice) < 0 && errno != EINTR)
            return fail(JobError::from_errno("poll cgroup.events"));
    }
}

Status<JobError> CgroupGroup::kill() const {
    // This must come first: cgroup.kill makes no choice among the processes in the group and below
    // it.
    let_go_of_wine_shared();
    UniqueFd control(::openat(dir_.get(), "cgroup.kill", O_WRONLY | O_CLOEXEC));
    if (!control)
        return fail(JobError::from_errno("open cgroup.kill"));
    // One write has the kernel send SIGKILL to the whole group, including processes forked
    // meanwhile. It does not wait for them to end; wait_empty does.
    while (::write(control.get(), "1", 1) != 1) {
        if (errno != EINTR)
            return fail(JobError::from_errno("write cgroup.kill"));
    }
    return {};
}

}  // namespace kestova::platform::linux_detail
