#include "platform/linux/cgroup_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <vector>

namespace kestova::platform::linux_detail {
namespace {

JobError last_error(std::string call) {
    return JobError{std::move(call), errno};
}

// The whole content of a small file; kernfs files must be read from offset 0 in one go.
Result<std::string, JobError> read_small(int fd, const char* what) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_error(std::string("read ") + what));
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
        return fail(last_error("open " + path.string()));
    return read_small(fd.get(), path.c_str());
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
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

std::atomic<unsigned long long> next_group{1};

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
        if (line.substr(0, 3) == "0::") {
            std::string relative(line.substr(3));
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

Result<CgroupGroup, JobError> CgroupGroup::create() {
    auto mountinfo = read_path("/proc/self/mountinfo");
    if (!mountinfo)
        return fail(mountinfo.error());
    auto mount = cgroup2_mount_in(*mountinfo);
    if (!mount)
        return fail(JobError{"find cgroup2 mount", ENOENT});
    auto own = read_path("/proc/self/cgroup");
    std::filesystem::path parent = own ? own_group_folder(*mount, *own) : *mount;

    CgroupGroup group;
    std::ostringstream name;
    name << "kestova-job-" << ::getpid() << "-" << next_group.fetch_add(1);
    group.folder_ = parent / name.str();
    if (::mkdir(group.folder_.c_str(), 0755) != 0)
        return fail(last_error("mkdir " + group.folder_.string()));
    group.dir_ = UniqueFd(::open(group.folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!group.dir_)
        return fail(last_error("open " + group.folder_.string()));
    if (::faccessat(group.dir_.get(), "cgroup.kill", W_OK, 0) != 0)
        return fail(last_error("cgroup.kill"));
    group.events_ = UniqueFd(::openat(group.dir_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
    if (!group.events_)
        return fail(last_error("open cgroup.events"));
    return group;
}

CgroupGroup::~CgroupGroup() {
    remove();
}

bool CgroupGroup::remove() {
    if (!dir_)
        return true;
    events_.reset();
    dir_.reset();
    if (::rmdir(folder_.c_str()) == 0 || errno == ENOENT)
        return true;
    return false;
}

Result<std::size_t, JobError> CgroupGroup::count_processes() const {
    UniqueFd procs(::openat(dir_.get(), "cgroup.procs", O_RDONLY | O_CLOEXEC));
    if (!procs)
        return fail(last_error("open cgroup.procs"));
    auto text = read_small(procs.get(), "cgroup.procs");
    if (!text)
        return fail(text.error());
    std::size_t count = 0;
    for (char c : *text)
        count += c == '\n';
    return count;
}

Result<bool, JobError> CgroupGroup::populated() const {
    auto text = read_small(events_.get(), "cgroup.events");
    if (!text)
        return fail(text.error());
    auto at = text->find("populated ");
    if (at == std::string::npos)
        return fail(JobError{"parse cgroup.events", EINVAL});
    return text->compare(at + 10, 1, "0") != 0;
}

Result<bool, JobError> CgroupGroup::wait_empty(long long timeout_ms) const {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto busy = populated();
        if (!busy)
            return fail(busy.error());
        if (!*busy)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // A change of cgroup.events wakes the poll; the bound covers a missed wake-up.
        pollfd watch{events_.get(), POLLPRI, 0};
        int slice = static_cast<int>(std::min<long long>(left.count(), 250));
        if (::poll(&watch, 1, slice) < 0 && errno != EINTR)
            return fail(last_error("poll cgroup.events"));
    }
}

Status<JobError> CgroupGroup::kill() const {
    UniqueFd control(::openat(dir_.get(), "cgroup.kill", O_WRONLY | O_CLOEXEC));
    if (!control)
        return fail(last_error("open cgroup.kill"));
    while (::write(control.get(), "1", 1) != 1) {
        if (errno != EINTR)
            return fail(last_error("write cgroup.kill"));
    }
    return {};
}

}  // namespace kestova::platform::linux_detail
