#include "deploy/file_ops.h"

#include "build_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace kestova::fileops {
namespace {

constexpr std::uint64_t kNoFault = UINT64_MAX;
// copy_file_range is asked for this much at a time (it may do less); the fallback's buffer.
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 30;
constexpr std::size_t kCopyBufferBytes = std::size_t{256} << 10;

std::atomic<std::uint64_t> g_allowed{kNoFault};
std::atomic<FaultAction> g_action{FaultAction::Fail};
std::atomic<std::uint64_t> g_count{0};

std::mutex g_recorder_mutex;
OperationRecorder g_recorder;
std::atomic<bool> g_recording{false};

void record(std::string_view kind, const std::filesystem::path& path) {
    if (!g_recording.load())
        return;
    std::lock_guard lock(g_recorder_mutex);
    if (g_recorder)
        g_recorder(kind, path);
}

std::filesystem::path path_of(int fd) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path() : path;
}

// Counts one operation and answers whether it may run.
bool admit() {
    std::uint64_t number = g_count.fetch_add(1) + 1;
    if constexpr (!build::kDevelopment)
        return true;  // a release build has no fault seam
    std::uint64_t allowed = g_allowed.load();
    if (allowed == kNoFault || number <= allowed)
        return true;
    if (g_action.load() == FaultAction::Exit)
        _exit(kFaultExitCode);
    return false;
}

IoError refused(const std::filesystem::path& path) {
    return IoError::from_errno(EIO, path.string());
}

}  // namespace

void set_fault_after_writes(std::uint64_t count, FaultAction action) {
    g_action.store(action);
    g_count.store(0);
    g_allowed.store(count);
}

void set_operation_recorder(OperationRecorder recorder) {
    if constexpr (!build::kDevelopment)
        return;
    std::lock_guard lock(g_recorder_mutex);
    g_recording.store(static_cast<bool>(recorder));
    g_recorder = std::move(recorder);
}

void clear_fault() {
    g_allowed.store(kNoFault);
}
std::uint64_t operation_count() {
    return g_count.load();
}
void reset_operation_count() {
    g_count.store(0);
}

File::~File() {
    close();
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void File::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Result<File, IoError> open_for_write(const std::filesystem::path& path, OpenMode open_mode,
                                     mode_t mode) {
    if (!admit())
        return fail(refused(path));
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (open_mode == OpenMode::Truncate)
        flags |= O_TRUNC;
    if (open_mode == OpenMode::Append)
        flags |= O_APPEND;
    if (open_mode == OpenMode::CreateNew)
        flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("open", path);
    return File(fd);
}

Status<IoError> write_all(File& file, std::string_view bytes) {
    if (!admit())
        return fail(refused({}));
    if (g_recording.load())
        record("write", path_of(file.fd()));
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(file.fd(), data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last());
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// What copy_file_range could not do, through a buffer.
Status<IoError> copy_through_buffer(int to, int from) {
    std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
    for (;;) {
        ssize_t got = ::read(from, buffer.get(), kCopyBufferBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(IoError::last());
        if (got == 0)
            return {};
        for (ssize_t put = 0; put < got;) {
            ssize_t n = ::write(to, buffer.get() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(IoError::last());
            put += n;
        }
    }
}

}  // namespace

Status<IoError> copy_file(File& file, int source) {
    if (!admit())
        return fail(refused({}));
    if (g_recording.load())
        record("copy", path_of(file.fd()));
    for (bool copied_any = false;;) {
        ssize_t n = ::copy_file_range(source, nullptr, file.fd(), nullptr, kCopyChunkBytes, 0);
        if (n > 0) {
            copied_any = true;
            continue;
        }
        if (n == 0)
            return {};
        if (errno == EINTR)
            continue;
        // Another file system, or one the kernel cannot copy within: nothing was copied yet.
        const bool unsupported =
            errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS;
        if (!unsupported || copied_any)
            return fail(IoError::last());
        return copy_through_buffer(file.fd(), source);
    }
}

Status<IoError> flush(File& file) {
    if (!admit())
        return fail(refused({}));
    if (g_recording.load())
        record("flush", path_of(file.fd()));
    if (::fdatasync(file.fd()) != 0)
        return fail(IoError::last());
    return {};
}

void start_writeback(File& file) {
    (void)::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status<IoError> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto file = open_for_write(path, OpenMode::Truncate, mode);
    if (!file)
        return fail(std::move(file).error());
    return write_all(*file, bytes);
}

Status<IoError> write_file_with_mode(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode) {
    auto file = open_for_write(path, OpenMode::Truncate, mode);
    if (!file)
        return fail(std::move(file).error());
    if (::fchmod(file->fd(), mode) != 0)
        return fail(IoError::last(path.string()));
    return write_all(*file, bytes);
}

Status<IoError> write_file_durable(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode) {
    auto file = open_for_write(path, OpenMode::Truncate, mode);
    if (!file)
        return fail(std::move(file).error());
    auto written = write_all(*file, bytes);
    if (!written)
        return written;
    return flush(*file);
}

Status<IoError> remove_file(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("remove", path);
    if (::unlink(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    return {};
}

Status<IoError> remove_tree(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("remove_tree", path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
        return fail(IoError::from_errno(ec.value(), path.string()));
    return {};
}

Status<IoError> rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (!admit())
        return fail(refused(from));
    record("rename", to);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(IoError::last(from.string()));
    return {};
}

Status<IoError> make_folders(const std::filesystem::path& path, mode_t mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return {};
    if (path.has_parent_path() && path.parent_path() != path) {
        auto parent = make_folders(path.parent_path(), mode);
        if (!parent)
            return parent;
    }
    if (!admit())
        return fail(refused(path));
    record("mkdir", path);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return fail(IoError::last(path.string()));
    }
    return {};
}

Status<IoError> set_mode(const std::filesystem::path& path, mode_t mode) {
    if (!admit())
        return fail(refused(path));
    if (::chmod(path.c_str(), mode) != 0)
        return fail(IoError::last(path.string()));
    return {};
}

Status<IoError> sync_file_system(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("syncfs", path);
    int rc = ::syncfs(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    return {};
}

Status<IoError> sync_path(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("flush", path);
    int rc = ::fdatasync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    return {};
}

Status<IoError> sync_file_systems(const std::vector<std::filesystem::path>& paths) {
    std::set<dev_t> done;
    for (const auto& path : paths) {
        struct stat st;
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            continue;
        if (!done.insert(st.st_dev).second)
            continue;
        auto synced = sync_file_system(path);
        if (!synced)
            return synced;
    }
    return {};
}

std::filesystem::path replacement_sibling(const std::filesystem::path& target) {
    return target.parent_path() / ("." + target.filename().native() + ".kestova-new");
}

Result<File, IoError> open_replacement(const std::filesystem::path& target, mode_t mode,
                                       ReplaceMode rule) {
    bool exact = rule == ReplaceMode::Exact;
    struct stat st;
    if (!exact && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = (st.st_mode & 07777) | S_IWUSR;
        exact = true;
    }
    auto sibling = replacement_sibling(target);
    // A sibling left by a crash is ours; a link there must not be written through.
    (void)::unlink(sibling.c_str());
    auto file = open_for_write(sibling, OpenMode::CreateNew, mode);
    if (file && exact)
        (void)::fchmod(file->fd(), mode);  // whatever the umask
    return file;
}

Status<IoError> commit_replacement(File& file, const std::filesystem::path& target) {
    file.close();
    auto sibling = replacement_sibling(target);
    auto renamed = rename_replacing(sibling, target);
    if (!renamed)
        (void)::unlink(sibling.c_str());
    return renamed;
}

namespace {

// The sibling, filled by `fill`, renamed over the target; the sibling goes on a failure.
template <class Fill>
Status<IoError> replace_through_sibling(const std::filesystem::path& target, mode_t mode,
                                        ReplaceMode rule, Fill fill) {
    auto file = open_replacement(target, mode, rule);
    if (!file)
        return fail(std::move(file).error());
    auto written = fill(*file);
    if (!written) {
        file->close();
        (void)::unlink(replacement_sibling(target).c_str());
        return written;
    }
    // The placed files are flushed together before the install counts as done; started now, the
    // writing overlaps the rest of the pass.
    start_writeback(*file);
    return commit_replacement(*file, target);
}

}  // namespace

Status<IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                             mode_t mode, ReplaceMode rule) {
    return replace_through_sibling(target, mode, rule,
                                   [&](File& file) { return write_all(file, bytes); });
}

Status<IoError> replace_file_copying(const std::filesystem::path& target, int source, mode_t mode,
                                     ReplaceMode rule) {
    return replace_through_sibling(target, mode, rule,
                                   [&](File& file) { return copy_file(file, source); });
}

Status<IoError> replace_with_link(const std::filesystem::path& path, const std::string& text) {
    if (!admit())
        return fail(refused(path));
    record("symlink", path);
    auto sibling = replacement_sibling(path);
    (void)::unlink(sibling.c_str());
    if (::symlink(text.c_str(), sibling.c_str()) != 0)
        return fail(IoError::last(path.string()));
    auto renamed = rename_replacing(sibling, path);
    if (!renamed)
        (void)::unlink(sibling.c_str());
    return renamed;
}

}  // namespace kestova::fileops
