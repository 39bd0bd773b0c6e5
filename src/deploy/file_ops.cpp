#include "deploy/file_ops.h"

#include "build_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace kestova::fileops {
namespace {

constexpr std::uint64_t kNoFault = UINT64_MAX;

std::atomic<std::uint64_t> g_allowed{kNoFault};
std::atomic<FaultAction> g_action{FaultAction::Fail};
std::atomic<std::uint64_t> g_count{0};

// Counts one operation and answers whether it may run.
bool admit() {
    std::uint64_t number = g_count.fetch_add(1) + 1;
    if constexpr (!build::kDevelopment) return true;  // a release build has no fault seam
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
    return File(fd);
}

Status<IoError> write_all(File& file, std::string_view bytes) {
    if (!admit())
        return fail(refused({}));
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

Status<IoError> flush(File& file) {
    if (!admit())
        return fail(refused({}));
    if (::fdatasync(file.fd()) != 0)
        return fail(IoError::last());
    return {};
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
    if (::unlink(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    return {};
}

Status<IoError> remove_tree(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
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
    int rc = ::syncfs(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    return {};
}

}  // namespace kestova::fileops
