/*
 * Carries out Env's file operations and lets tests watch, count and fail them. A typical change
 * passes admit, which counts it and may refuse it, then record, which names it to a recorder, and
 * then runs under a Traced lock that tells the trace of it once it has succeeded. Reads,
 * start_writeback, remove_leftover and make_owner_only_folders skip the count. The probe, recorder
 * and trace each have a mutex and an atomic flag; the flag spares the lock while none is set.
 */
#include "platform/env.h"

#include "build_config.h"
#include "platform/linux/write_all_linux.h"
#include "util/discard.h"
#include "util/try.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace kestova {

using namespace fileops;

namespace {

// As the limit in allowed_, this stands for no fault at all.
constexpr std::uint64_t kNoFault = UINT64_MAX;
// copy_file_range is asked for this much at a time (it may do less); the fallback's buffer.
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 30;
constexpr std::size_t kCopyBufferBytes = std::size_t{256} << 10;

// An entry that cannot be examined, for lack of permission say, counts as absent too.
bool exists_no_follow(const Env& env, const std::filesystem::path& path) {
    return static_cast<bool>(env.entry_status(path));
}

EntryType type_of(mode_t mode) {
    if (S_ISREG(mode))
        return EntryType::File;
    if (S_ISDIR(mode))
        return EntryType::Folder;
    if (S_ISLNK(mode))
        return EntryType::Link;
    return EntryType::Other;
}

// The kernel gives the name the file has now, so a file renamed since it was opened shows its new
// path. On failure the path is empty.
std::filesystem::path path_of(int fd) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path() : path;
}

// A refused operation looks like a failing disk to its caller.
IoError refused(const std::filesystem::path& path) {
    return IoError::from_errno(EIO, path.string());
}

}  // namespace

// Held around one operation while a trace is set: the operation runs, then is told, before any
// other operation can run.
class Env::Traced {
public:
    // The mutex is not recursive. An operation must not start another traced one while its Traced
    // lives, and a trace callback must not call a traced operation: either would wait for itself.
    explicit Traced(Env& env) : env_(env) {
        if (env.tracing_.load())
            lock_ = std::unique_lock(env.trace_mutex_);
    }
    bool on() const { return lock_.owns_lock(); }
    // The trace may have been cleared between the constructor's look at the flag and its lock, so
    // trace_ is checked again under the lock.
    void tell(const Operation& op) const {
        if (on() && env_.trace_)
            env_.trace_(op);
    }
    void tell(OperationKind kind, const std::filesystem::path& path, Permissions mode = 0) const {
        if (on())
            tell(Operation{kind, path, {}, -1, 0, {}, mode});
    }
    // A piece just written at the file's offset.
    void tell_write(int fd, std::string_view piece) const {
        if (!on())
            return;
        // The offset already stands behind the piece: after 100 bytes that end at 4196, the write
        // is told as starting at 4096. This holds for appending too, where the kernel picks the
        // place.
        auto end = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR));
        tell({OperationKind::Write, path_of(fd), {}, fd, end - piece.size(), piece, 0});
    }

private:
    Env& env_;
    std::unique_lock<std::mutex> lock_;
};

Env::Env() : Env(std::nullopt) {}
Env::Env(std::optional<std::filesystem::path> data_root)
    : allowed_(kNoFault), data_root_(std::move(data_root)) {}
Env::~Env() = default;

bool Env::admit() {
    // Numbers start at 1. With a limit of 3, operations 1 to 3 pass, and the fourth and all later
    // ones are refused until the limit changes or the count is reset.
    std::uint64_t number = count_.fetch_add(1) + 1;
    if constexpr (!build::kDevelopment)
        return true;  // a release build has no fault seam
    std::uint64_t allowed = allowed_.load();
    if (allowed == kNoFault || number <= allowed)
        return true;
    // Ends the process on the spot, with no destructors or buffers flushed, much as a crash would.
    if (action_.load() == FaultAction::Exit)
        _exit(kFaultExitCode);
    return false;
}

void Env::record(std::string_view kind, const std::filesystem::path& path) {
    if (!recording_.load())
        return;
    // The recorder runs with this mutex held, so it must not replace itself or call an operation
    // that records.
    std::lock_guard lock(recorder_mutex_);
    if (recorder_)
        recorder_(kind, path);
}

Result<EntryStatus, IoError> Env::entry_status(const std::filesystem::path& path,
                                               FollowLinks follow) const {
    struct stat st;
    int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return fail(IoError::last(path.string()));
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // which type_of has read.
    return EntryStatus{type_of(st.st_mode), static_cast<Permissions>(st.st_mode & 07777),
                       static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec};
}

Result<FileSystemSpace, IoError> Env::file_system_space(const std::filesystem::path& path) const {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return fail(IoError::last(path.string()));
    FileSystemSpace space{static_cast<std::uint64_t>(st.st_dev), 0};
    // A probe replaces only the free bytes; the device number stays real. When it gives no value,
    // the real figure is used.
    if (probing_.load()) {
        std::lock_guard lock(probe_mutex_);
        if (auto free = probe_ ? probe_(path) : std::nullopt) {
            space.free_bytes = *free;
            return space;
        }
    }
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0)
        return fail(IoError::last(path.string()));
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 give 4,096,000 bytes. The cast comes first so that the product is 64 bits
    // wide.
    space.free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return space;
}

Result<std::vector<std::string>, IoError> Env::list_folder(
    const std::filesystem::path& path) const {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr)
        return fail(IoError::last(path.string()));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        // With these two in the list, remove_entries would walk back into the folder itself and
        // its parent.
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(folder);
    return names;
}

void Env::set_free_space_probe(FreeSpaceProbe probe) {
    if constexpr (!build::kDevelopment)
        return;
    std::lock_guard lock(probe_mutex_);
    probing_.store(static_cast<bool>(probe));
    probe_ = std::move(probe);
}

void Env::set_fault_after_writes(std::uint64_t count, FaultAction action) {
    // The limit is stored last, so that a limit set where none was before takes effect with the
    // count already at 0. A count of 0 refuses the very next operation.
    action_.store(action);
    count_.store(0);
    allowed_.store(count);
}

void Env::set_operation_recorder(OperationRecorder recorder) {
    if constexpr (!build::kDevelopment)
        return;
    std::lock_guard lock(recorder_mutex_);
    recording_.store(static_cast<bool>(recorder));
    recorder_ = std::move(recorder);
}

void Env::set_operation_trace(OperationTrace trace) {
    if constexpr (!build::kDevelopment)
        return;
    std::lock_guard lock(trace_mutex_);
    tracing_.store(static_cast<bool>(trace));
    trace_ = std::move(trace);
}

void Env::clear_fault() {
    // Only the limit goes; the count keeps its value.
    allowed_.store(kNoFault);
}
std::uint64_t Env::operation_count() const {
    return count_.load();
}
void Env::reset_operation_count() {
    count_.store(0);
}

Result<File, IoError> Env::open_for_read(const std::filesystem::path& path) const {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open())
        return fail(IoError::last(path.string()));
    return file;
}

Result<std::size_t, IoError> Env::read_some(const File& file, char* buffer,
                                            std::size_t capacity) const {
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer, capacity);
        // 0 means the end of the file; a read may also give less than `capacity` before that.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(IoError::last());
    }
}

Status<IoError> Env::rewind(File& file) const {
    if (::lseek(file.fd(), 0, SEEK_SET) != 0)
        return fail(IoError::last(path_of(file.fd()).string()));
    return {};
}

Result<File, IoError> Env::open_for_write(const std::filesystem::path& path, OpenMode open_mode,
                                          Permissions mode) {
    if (!admit())
        return fail(refused(path));
    // Without blocking: a FIFO at the path fails at once instead of waiting for a reader.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    if (open_mode == OpenMode::Truncate)
        flags |= O_TRUNC;
    if (open_mode == OpenMode::Append)
        flags |= O_APPEND;
    // Together with O_CREAT this fails when anything is at the path, even a dangling link.
    if (open_mode == OpenMode::CreateNew)
        flags |= O_EXCL;
    Traced traced(*this);
    // Must be asked before the open, which creates the file. It costs an extra lookup, so it is
    // done only for a trace.
    const bool existed = traced.on() && exists_no_follow(*this, path);
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("open", path);
    if (traced.on()) {
        struct stat st;
        Permissions made = ::fstat(fd, &st) == 0 ? st.st_mode & 07777 : mode;  // the umask applied
        traced.tell(
            {existed ? OperationKind::Open : OperationKind::Create, path, {}, fd, 0, {}, made});
        // The open has already emptied the file; the trace gets this as a second step after Open.
        // A new file needs none.
        if (existed && open_mode == OpenMode::Truncate)
            traced.tell({OperationKind::Truncate, path, {}, fd, 0, {}, 0});
    }
    return File(fd);
}

Status<IoError> Env::write_all(File& file, std::string_view bytes) {
    if (!admit())
        return fail(refused({}));
    // The flag is tested here as well, to save the /proc lookup in path_of when nobody listens.
    if (recording_.load())
        record("write", path_of(file.fd()));
    Traced traced(*this);
    if (!traced.on())
        return platform::write_all(file.fd(), bytes);
    // A write may take several pieces, and each is told right after it lands, while the file
    // offset still marks its end.
    return platform::write_all(
        file.fd(), bytes, [&](std::string_view piece) { traced.tell_write(file.fd(), piece); });
}

// What copy_file_range could not do, through a buffer; a trace sees each piece as a write.
Status<IoError> Env::copy_through_buffer(int to, int from, const Traced& traced) {
    std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
    for (;;) {
        ssize_t got = ::read(from, buffer.get(), kCopyBufferBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(IoError::last());
        if (got == 0)
            return {};
        TRY(platform::write_all(to, std::string_view(buffer.get(), static_cast<std::size_t>(got)),
                                [&](std::string_view piece) { traced.tell_write(to, piece); }));
    }
}

// Copies from the source's current offset to its end, writing at the file's own offset. Null
// offsets make copy_file_range advance both, so each round goes on where the last one stopped.
Status<IoError> Env::copy_file(File& file, int source) {
    if (!admit())
        return fail(refused({}));
    if (recording_.load())
        record("copy", path_of(file.fd()));
    Traced traced(*this);
    if (traced.on())
        return copy_through_buffer(file.fd(), source, traced);  // the replay needs the bytes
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
        // Once bytes have been copied, the same error numbers no longer mean that the call is
        // unsupported, and they go to the caller.
        if (!unsupported || copied_any)
            return fail(IoError::last());
        return copy_through_buffer(file.fd(), source, traced);
    }
}

Status<IoError> Env::flush(File& file) {
    if (!admit())
        return fail(refused({}));
    if (recording_.load())
        record("flush", path_of(file.fd()));
    Traced traced(*this);
    // fdatasync also writes the metadata needed to read the data back, such as a new size, but may
    // leave out the timestamps.
    if (::fdatasync(file.fd()) != 0)
        return fail(IoError::last());
    if (traced.on())
        traced.tell({OperationKind::FlushFile, path_of(file.fd()), {}, file.fd(), 0, {}, 0});
    return {};
}

void Env::start_writeback(File& file) {
    // Length 0 reaches to the end of the file. This starts the writing without waiting for it and
    // leaves metadata alone, so flush is still needed for data that must last.
    discard(::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE), "a hint");
}

// Counts as two operations, the open and the write. A fault after the first leaves the file empty,
// since the open has already truncated it.
Status<IoError> Env::write_file_unflushed(const std::filesystem::path& path, std::string_view bytes,
                                          Permissions mode) {
    auto file = TRY(open_for_write(path, OpenMode::Truncate, mode));
    return write_all(file, bytes);
}

Status<IoError> Env::write_file_flushed(const std::filesystem::path& path, std::string_view bytes,
                                        Permissions mode) {
    auto file = TRY(open_for_write(path, OpenMode::Truncate, mode));
    auto written = write_all(file, bytes);
    if (!written)
        return written;
    return flush(file);
}

Status<IoError> Env::remove_file(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("remove", path);
    Traced traced(*this);
    if (::unlink(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::Remove, path);
    return {};
}

Status<IoError> Env::remove_folder(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("rmdir", path);
    Traced traced(*this);
    if (::rmdir(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::RemoveFolder, path);
    return {};
}

// Depth first, each name on its own, so that the trace holds every entry that went.
Status<IoError> Env::remove_entries(const std::filesystem::path& path) {
    struct stat st;
    // lstat, so that a link to a folder is removed as a link and its target is not walked. A path
    // that is already gone counts as success.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status<IoError>{} : fail(IoError::last(path.string()));
    if (S_ISDIR(st.st_mode)) {
        auto names = TRY(list_folder(path));
        for (const auto& name : names) {
            auto removed = remove_entries(path / name);
            if (!removed)
                return removed;
        }
        // Taken only after the children are gone: each of them locks the same mutex for its own
        // removal.
        Traced traced(*this);
        if (::rmdir(path.c_str()) != 0)
            return fail(IoError::last(path.string()));
        traced.tell(OperationKind::RemoveFolder, path);
        return {};
    }
    Traced traced(*this);
    if (::unlink(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::Remove, path);
    return {};
}

// The whole tree counts as one operation, however many entries it has. A failure partway leaves
// what has not been removed yet.
Status<IoError> Env::remove_tree(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("remove_tree", path);
    return remove_entries(path);
}

// Neither counted nor recorded, and a failure is ignored, so cleaning up works even while a fault
// refuses everything else.
void Env::remove_leftover(const std::filesystem::path& path) {
    Traced traced(*this);
    if (::unlink(path.c_str()) == 0)
        traced.tell(OperationKind::Remove, path);
}

Status<IoError> Env::rename_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    if (!admit())
        return fail(refused(from));
    record("rename", to);
    Traced traced(*this);
    // rename swaps the name in one step: others see the old entry at `to` or the new one, never a
    // gap.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(IoError::last(from.string()));
    traced.tell({OperationKind::Rename, from, to, -1, 0, {}, 0});
    return {};
}

// Collected from the deepest up and returned top down: for /a/b/c where only /a exists, the result
// is /a/b, then /a/b/c.
std::vector<std::filesystem::path> Env::missing_folders(const std::filesystem::path& path) const {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto at = path; !at.empty() && !std::filesystem::is_directory(at, ec);
         at = at.parent_path()) {
        missing.push_back(at);
        // The root is its own parent, and the walk would never end there.
        if (at == at.parent_path())
            break;
    }
    return {missing.rbegin(), missing.rend()};
}

Status<IoError> Env::make_folders(const std::filesystem::path& path, Permissions mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return {};
    // Parents come first, each counted as an operation of its own; folders that already exist cost
    // none.
    if (path.has_parent_path() && path.parent_path() != path) {
        auto parent = make_folders(path.parent_path(), mode);
        if (!parent)
            return parent;
    }
    if (!admit())
        return fail(refused(path));
    record("mkdir", path);
    Traced traced(*this);
    if (::mkdir(path.c_str(), mode) != 0) {
        // Someone else may have made the folder since the check. A path ending in a slash also
        // comes here, because its parent step has just made the same folder.
        if (errno != EEXIST)
            return fail(IoError::last(path.string()));
        return {};
    }
    traced.tell(OperationKind::MakeFolder, path, mode);
    return {};
}

// Folders that exist already keep their mode; only those made here get 0700.
Status<IoError> Env::make_owner_only_folders(const std::filesystem::path& path) {
    // The missing folders from the deepest up, then made top down.
    std::vector<std::filesystem::path> missing;
    for (auto at = path.lexically_normal(); !at.empty() && !exists_no_follow(*this, at);
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        Traced traced(*this);
        if (::mkdir(it->c_str(), 0700) == 0) {
            traced.tell(OperationKind::MakeFolder, *it, 0700);
            continue;
        }
        struct stat st;
        // EEXIST alone is not enough: a plain file of that name stays an error.
        if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;  // made by someone else meanwhile
        return fail(IoError::last(it->string()));
    }
    return {};
}

Status<IoError> Env::set_mode(const std::filesystem::path& path, Permissions mode) {
    if (!admit())
        return fail(refused(path));
    Traced traced(*this);
    // Unlike the mode given to open or mkdir, this one is not cut down by the umask.
    if (::chmod(path.c_str(), mode) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::SetMode, path, mode);
    return {};
}

Status<IoError> Env::set_mode(File& file, Permissions mode) {
    if (!admit())
        return fail(refused({}));
    Traced traced(*this);
    if (::fchmod(file.fd(), mode) != 0)
        return fail(IoError::last());
    if (traced.on())
        traced.tell({OperationKind::SetMode, path_of(file.fd()), {}, file.fd(), 0, {}, mode});
    return {};
}

Status<IoError> Env::make_link(const std::filesystem::path& path, const std::string& text) {
    if (!admit())
        return fail(refused(path));
    Traced traced(*this);
    // The text is stored as it is, and its target need not exist. An entry already at `path` makes
    // this fail.
    if (::symlink(text.c_str(), path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell({OperationKind::MakeLink, path, text, -1, 0, {}, 0});
    return {};
}

Status<IoError> Env::link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!admit())
        return fail(refused(to));
    record("link", to);
    Traced traced(*this);
    // Both names must be on one file system, and `to` must not exist yet.
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail(IoError::last(to.string()));
    traced.tell({OperationKind::HardLink, from, to, -1, 0, {}, 0});
    return {};
}

Status<IoError> Env::sync_file_system(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("syncfs", path);
    Traced traced(*this);
    int rc = ::syncfs(fd);
    // close may change errno, so syncfs's own error is saved first.
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    traced.tell(OperationKind::SyncFs, path);
    return {};
}

// Works for a folder as well, where it makes the names in it last, for instance after a rename.
Status<IoError> Env::sync_path(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("flush", path);
    Traced traced(*this);
    int rc = ::fdatasync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    traced.tell(OperationKind::FlushPath, path);
    return {};
}

Status<IoError> Env::sync_file_systems(const std::vector<std::filesystem::path>& paths) {
    std::set<dev_t> done;
    for (const auto& path : paths) {
        struct stat st;
        // A path that is empty or cannot be examined is skipped without an error.
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            continue;
        // One sync covers a whole device: three paths on two devices lead to two syncs.
        if (!done.insert(st.st_dev).second)
            continue;
        auto synced = sync_file_system(path);
        if (!synced)
            return synced;
    }
    return {};
}

// symlink cannot replace an entry, so the link is made under another name and renamed over `path`,
// which never goes missing in between. This counts as two operations, here and in
// rename_replacing.
Status<IoError> Env::replace_with_link(const std::filesystem::path& path, const std::string& text) {
    if (!admit())
        return fail(refused(path));
    record("symlink", path);
    auto sibling = replacement_sibling(path);
    // A sibling left by an interrupted run would make symlink fail with EEXIST.
    remove_leftover(sibling);
    {
        // The block ends the lock before rename_replacing takes the same mutex.
        Traced traced(*this);
        if (::symlink(text.c_str(), sibling.c_str()) != 0)
            return fail(IoError::last(path.string()));
        traced.tell({OperationKind::MakeLink, sibling, text, -1, 0, {}, 0});
    }
    auto renamed = rename_replacing(sibling, path);
    // After a failed or refused rename the old entry is still in place, and only the sibling has
    // to go.
    if (!renamed)
        remove_leftover(sibling);
    return renamed;
}

}  // namespace kestova
