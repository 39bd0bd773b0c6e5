/*
 * Wraps the file system calls the deployment code uses and reports failures as IoError values. A
 * changing operation typically asks admit() for its number and permission, notes itself for the
 * recorder, then runs and tells the trace while a Traced holds the trace lock. The counter, fault
 * limit, recorder, trace and free-space probe are process-wide. Files are replaced through a
 * sibling in the same folder: it is opened, filled, and only then renamed over the target.
 * Cleaning up leftovers and making owner-only folders bypass the count, so a fault limit does not
 * stop them.
 */
#include "deploy/file_ops.h"

#include "build_config.h"
#include "util/discard.h"
#include "util/sha256.h"
#include "util/try.h"
#include "util/write_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace kestova::fileops {
namespace {

// Stands for no limit; admit() tests for it before comparing numbers.
constexpr std::uint64_t kNoFault = UINT64_MAX;
// copy_file_range is asked for this much at a time (it may do less); the fallback's buffer.
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 30;
constexpr std::size_t kCopyBufferBytes = std::size_t{256} << 10;

std::atomic<std::uint64_t> g_allowed{kNoFault};
std::atomic<FaultAction> g_action{FaultAction::Fail};
std::atomic<std::uint64_t> g_count{0};

// The flag mirrors whether a recorder is set, so that operations without one pay for an atomic
// load and not for the lock.
std::mutex g_recorder_mutex;
OperationRecorder g_recorder;
std::atomic<bool> g_recording{false};

void record(std::string_view kind, const std::filesystem::path& path) {
    if (!g_recording.load())
        return;
    std::lock_guard lock(g_recorder_mutex);
    // Looked at again under the lock, since the recorder may have been taken out after the flag
    // was read.
    if (g_recorder)
        g_recorder(kind, path);
}

// This mutex is not recursive. A thread that holds a Traced must not start another traced
// operation, and neither may the trace callback, or it waits for itself.
std::mutex g_trace_mutex;
OperationTrace g_trace;
std::atomic<bool> g_tracing{false};

// Held around one operation while a trace is set: the operation runs, then is told, before any
// other operation can run.
class Traced {
public:
    Traced() {
        // The choice is made once, at construction. With no trace set no lock is taken and
        // operations may overlap.
        if (g_tracing.load())
            lock_ = std::unique_lock(g_trace_mutex);
    }
    bool on() const { return lock_.owns_lock(); }
    void tell(const Operation& op) const {
        if (on() && g_trace)
            g_trace(op);
    }
    // For operations known by their path alone; -1 marks that there is no descriptor.
    void tell(OperationKind kind, const std::filesystem::path& path, Permissions mode = 0) const {
        if (on())
            tell(Operation{kind, path, {}, -1, 0, {}, mode});
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// A link whose target is missing still counts as existing, because the name is taken.
bool exists_no_follow(const std::filesystem::path& path) {
    return static_cast<bool>(entry_status(path));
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

// Asks the kernel for the name behind a descriptor. The path is only used for reports, so a
// failure gives an empty one and not an error.
std::filesystem::path path_of(int fd) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path() : path;
}

// Counts one operation and answers whether it may run.
bool admit() {
    // fetch_add returns the old value, so numbers start at 1. With 2 allowed, operations 1 and 2
    // run and the third and later ones are refused. The count goes on in release builds too.
    std::uint64_t number = g_count.fetch_add(1) + 1;
    if constexpr (!build::kDevelopment)
        return true;  // a release build has no fault seam
    std::uint64_t allowed = g_allowed.load();
    if (allowed == kNoFault || number <= allowed)
        return true;
    // _exit runs no destructors or exit handlers, so files are left as a killed process would
    // leave them.
    if (g_action.load() == FaultAction::Exit)
        _exit(kFaultExitCode);
    return false;
}

// EIO makes a refused operation look to callers like an ordinary device error.
IoError refused(const std::filesystem::path& path) {
    return IoError::from_errno(EIO, path.string());
}

// Tells the trace a piece just written at the file's offset.
void tell_write(const Traced& traced, int fd, std::string_view piece) {
    if (!traced.on())
        return;
    // The offset is read after the write, so the start is found by going back: 10 bytes that end
    // at offset 100 began at 90. Nothing else may move the descriptor in between.
    auto end = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR));
    traced.tell({OperationKind::Write, path_of(fd), {}, fd, end - piece.size(), piece, 0});
}

}  // namespace

Result<EntryStatus, IoError> entry_status(const std::filesystem::path& path, FollowLinks follow) {
    struct stat st;
    // lstat describes a link itself, so it comes back as Link and succeeds even when the target is
    // gone; stat describes what it points to.
    int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return fail(IoError::last(path.string()));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
    // type_of has already read.
    return EntryStatus{type_of(st.st_mode), static_cast<Permissions>(st.st_mode & 07777),
                       static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec};
}

namespace {

std::mutex g_probe_mutex;
FreeSpaceProbe g_probe;
std::atomic<bool> g_probing{false};

}  // namespace

Result<FileSystemSpace, IoError> file_system_space(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return fail(IoError::last(path.string()));
    // The device number identifies the file system; check_disk_room groups folders by it.
    FileSystemSpace space{static_cast<std::uint64_t>(st.st_dev), 0};
    if (g_probing.load()) {
        std::lock_guard lock(g_probe_mutex);
        // A probe may answer for some paths only: nullopt falls through to the real figure below.
        if (auto free = g_probe ? g_probe(path) : std::nullopt) {
            space.free_bytes = *free;
            return space;
        }
    }
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0)
        return fail(IoError::last(path.string()));
    // f_bavail is what an unprivileged process may use, counted in units of f_frsize: 1000 units
    // of 4096 give 4096000 bytes. The cast comes first so that the product is computed in 64 bits.
    space.free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return space;
}

void set_free_space_probe(FreeSpaceProbe probe) {
    if constexpr (!build::kDevelopment)
        return;
    std::lock_guard lock(g_probe_mutex);
    g_probing.store(static_cast<bool>(probe));
    g_probe = std::move(probe);
}

void set_fault_after_writes(std::uint64_t count, FaultAction action) {
    // The limit is stored last, so by the time it takes effect the action is chosen and the count
    // is back at 0. A count of 0 refuses the very next operation.
    g_action.store(action);
    g_count.store(0);
    g_allowed.store(count);
}

void set_operation_recorder(OperationRecorder recorder) {
    if constexpr (!build::kDevelopment)
        return;
    std::lock_guard lock(g_recorder_mutex);
    // The flag has to be taken before the move, which leaves the parameter in an unspecified
    // state.
    g_recording.store(static_cast<bool>(recorder));
    g_recorder = std::move(recorder);
}

void set_operation_trace(OperationTrace trace) {
    if constexpr (!build::kDevelopment)
        return;
    // Waits for a traced operation that is still running, so an old trace is not swapped out in
    // the middle of one.
    std::lock_guard lock(g_trace_mutex);
    g_tracing.store(static_cast<bool>(trace));
    g_trace = std::move(trace);
}

// Lifts the limit only; the count and the chosen action stay as they are.
void clear_fault() {
    g_allowed.store(kNoFault);
}
std::uint64_t operation_count() {
    return g_count.load();
}
void reset_operation_count() {
    g_count.store(0);
}

// Reading is not counted, so a fault limit has no effect on it. O_CLOEXEC keeps the descriptor out
// of programs started later.
Result<File, IoError> open_for_read(const std::filesystem::path& path) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open())
        return fail(IoError::last(path.string()));
    return file;
}

// May return less than the capacity; 0 means the end of the file. A signal that interrupts the
// read leads to another try, not to an error.
Result<std::size_t, IoError> read_some(const File& file, char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer, capacity);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(IoError::last());
    }
}

// Needed before copying a source that has been read, because copy_file starts at the current
// offset.
Status<IoError> rewind(File& file) {
    if (::lseek(file.fd(), 0, SEEK_SET) != 0)
        return fail(IoError::last(path_of(file.fd()).string()));
    return {};
}

Result<File, IoError> open_for_write(const std::filesystem::path& path, OpenMode open_mode,
                                     Permissions mode) {
    if (!admit())
        return fail(refused(path));
    // Without blocking: a FIFO at the path fails at once instead of waiting for a reader.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    if (open_mode == OpenMode::Truncate)
        flags |= O_TRUNC;
    if (open_mode == OpenMode::Append)
        flags |= O_APPEND;
    if (open_mode == OpenMode::CreateNew)
        flags |= O_EXCL;
    // Taken before the look at the path, so that no other traced operation can create or remove
    // the file between the look and the open.
    Traced traced;
    // open does not say whether it created the file, so the trace needs this answer to tell Create
    // from Open.
    const bool existed = traced.on() && exists_no_follow(path);
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("open", path);
    if (traced.on()) {
        struct stat st;
        Permissions made = ::fstat(fd, &st) == 0 ? st.st_mode & 07777 : mode;  // the umask applied
        traced.tell(
            {existed ? OperationKind::Open : OperationKind::Create, path, {}, fd, 0, {}, made});
        // An existing file emptied by the open is told as two operations, Open and then Truncate.
        if (existed && open_mode == OpenMode::Truncate)
            traced.tell({OperationKind::Truncate, path, {}, fd, 0, {}, 0});
    }
    return File(fd);
}

Status<IoError> write_all(File& file, std::string_view bytes) {
    if (!admit())
        return fail(refused({}));
    // The flag is tested here as well to spare the lookup of the path on each write when nothing
    // records.
    if (g_recording.load())
        record("write", path_of(file.fd()));
    Traced traced;
    if (!traced.on())
        return kestova::write_all(file.fd(), bytes);
    // However many pieces the write takes, it was counted once above; the trace is told of each
    // piece separately.
    return kestova::write_all(
        file.fd(), bytes, [&](std::string_view piece) { tell_write(traced, file.fd(), piece); });
}

namespace {

// What copy_file_range could not do, through a buffer; a trace sees each piece as a write.
Status<IoError> copy_through_buffer(int to, int from, const Traced& traced) {
    // On the heap, as 256 KiB is much for a thread's stack, and left uninitialised because read
    // fills it before use.
    std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
    for (;;) {
        ssize_t got = ::read(from, buffer.get(), kCopyBufferBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(IoError::last());
        if (got == 0)
            return {};
        TRY(kestova::write_all(to, std::string_view(buffer.get(), static_cast<std::size_t>(got)),
                               [&](std::string_view piece) { tell_write(traced, to, piece); }));
    }
}

}  // namespace

// Copies from the source's current offset to its end, at the file's current offset, and moves
// both. The whole copy counts as one operation.
Status<IoError> copy_file(File& file, int source) {
    if (!admit())
        return fail(refused({}));
    if (g_recording.load())
        record("copy", path_of(file.fd()));
    Traced traced;
    if (traced.on())
        return copy_through_buffer(file.fd(), source, traced);  // the replay needs the bytes
    for (bool copied_any = false;;) {
        // The null offsets make the kernel use and advance the descriptors' own positions, so the
        // next round goes on where this one stopped.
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
        // The buffer is a way out only for the first call. Once something was copied, the same
        // error is returned to the caller.
        if (!unsupported || copied_any)
            return fail(IoError::last());
        return copy_through_buffer(file.fd(), source, traced);
    }
}

Status<IoError> flush(File& file) {
    if (!admit())
        return fail(refused({}));
    if (g_recording.load())
        record("flush", path_of(file.fd()));
    Traced traced;
    // fdatasync writes the contents and the metadata needed to read them back, such as the size,
    // but may leave out timestamps.
    if (::fdatasync(file.fd()) != 0)
        return fail(IoError::last());
    if (traced.on())
        traced.tell({OperationKind::FlushFile, path_of(file.fd()), {}, file.fd(), 0, {}, 0});
    return {};
}

void start_writeback(File& file) {
    // Offset 0 with length 0 means up to the end of the file. The call starts the writing without
    // making it durable, so a flush is still needed for that.
    discard(::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE), "a hint");
}

Status<IoError> write_file_unflushed(const std::filesystem::path& path, std::string_view bytes,
                                     Permissions mode) {
    auto file = TRY(open_for_write(path, OpenMode::Truncate, mode));
    return write_all(file, bytes);
}

// Writes in place: the old contents go at the open, so a failure can leave a partial file. Where
// the old file must survive a failure, replace_file or write_record_file fits.
Status<IoError> write_file_flushed(const std::filesystem::path& path, std::string_view bytes,
                                   Permissions mode) {
    auto file = TRY(open_for_write(path, OpenMode::Truncate, mode));
    auto written = write_all(file, bytes);
    if (!written)
        return written;
    return flush(file);
}

// A link is removed itself, not its target. A missing file is an error here, unlike in
// remove_tree.
Status<IoError> remove_file(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("remove", path);
    Traced traced;
    if (::unlink(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::Remove, path);
    return {};
}

// Succeeds only on an empty folder, so it cannot take contents along.
Status<IoError> remove_folder(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("rmdir", path);
    Traced traced;
    if (::rmdir(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::RemoveFolder, path);
    return {};
}

namespace {

// Depth first, each name on its own, so that the trace holds every entry that went.
Status<IoError> remove_entries(const std::filesystem::path& path) {
    // lstat keeps the walk inside the tree: a link to a folder is unlinked and not descended into.
    struct stat st;
    // An entry that is already gone counts as removed.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status<IoError>{} : fail(IoError::last(path.string()));
    if (S_ISDIR(st.st_mode)) {
        // The names are gathered and the folder closed before anything is removed, so reading is
        // not disturbed by the removals and a deep tree does not hold one descriptor per level.
        std::vector<std::string> names;
        if (DIR* folder = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(folder)) {
                std::string_view name = entry->d_name;
                if (name != "." && name != "..")
                    names.emplace_back(name);
            }
            ::closedir(folder);
        } else {
            return fail(IoError::last(path.string()));
        }
        for (const auto& name : names) {
            auto removed = remove_entries(path / name);
            if (!removed)
                return removed;
        }
        // Taken only after the children are gone, because each of their removals takes the same
        // lock.
        Traced traced;
        if (::rmdir(path.c_str()) != 0)
            return fail(IoError::last(path.string()));
        traced.tell(OperationKind::RemoveFolder, path);
        return {};
    }
    Traced traced;
    if (::unlink(path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::Remove, path);
    return {};
}

}  // namespace

// Counts and records one operation for the whole tree, so a fault limit can stop it before the
// start but not halfway.
Status<IoError> remove_tree(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    record("remove_tree", path);
    return remove_entries(path);
}

// Failures are ignored, a missing file being the usual case. As it does not ask admit(), cleaning
// up works even after the fault limit was reached.
void remove_leftover(const std::filesystem::path& path) {
    Traced traced;
    if (::unlink(path.c_str()) == 0)
        traced.tell(OperationKind::Remove, path);
}

// rename swaps the name in one step, so others see either the old file or the new one. Both paths
// must be on the same file system, otherwise it fails with EXDEV.
Status<IoError> rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (!admit())
        return fail(refused(from));
    record("rename", to);
    Traced traced;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(IoError::last(from.string()));
    traced.tell({OperationKind::Rename, from, to, -1, 0, {}, 0});
    return {};
}

std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto at = path; !at.empty() && !std::filesystem::is_directory(at, ec);
         at = at.parent_path()) {
        missing.push_back(at);
        // A root is its own parent; without this stop a missing root would loop for ever. A
        // relative path ends when its parent becomes empty.
        if (at == at.parent_path())
            break;
    }
    // Reversed, so the outermost folder comes first: with only /a present, /a/b/c gives /a/b and
    // then /a/b/c.
    return {missing.rbegin(), missing.rend()};
}

Status<IoError> make_folders(const std::filesystem::path& path, Permissions mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return {};
    // Parents are made first by recursion, and each folder that has to be made is counted as its
    // own operation.
    if (path.has_parent_path() && path.parent_path() != path) {
        auto parent = make_folders(path.parent_path(), mode);
        if (!parent)
            return parent;
    }
    if (!admit())
        return fail(refused(path));
    record("mkdir", path);
    Traced traced;
    if (::mkdir(path.c_str(), mode) != 0) {
        // Another thread or process may have made the folder since the look above, so an existing
        // name is accepted.
        if (errno != EEXIST)
            return fail(IoError::last(path.string()));
        return {};
    }
    traced.tell(OperationKind::MakeFolder, path, mode);
    return {};
}

Status<IoError> make_owner_only_folders(const std::filesystem::path& path) {
    // The missing folders from the deepest up, then made top down.
    std::vector<std::filesystem::path> missing;
    // Climbs to the first name that exists. Folders already there keep their mode; only the
    // missing ones are made with 0700.
    for (auto at = path.lexically_normal(); !at.empty() && !exists_no_follow(at);
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        Traced traced;
        if (::mkdir(it->c_str(), 0700) == 0) {
            traced.tell(OperationKind::MakeFolder, *it, 0700);
            continue;
        }
        struct stat st;
        // Also covers a path with a trailing slash: "a/b/" is listed besides "a/b", and its mkdir
        // finds the folder just made.
        if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;  // made by someone else meanwhile
        return fail(IoError::last(it->string()));
    }
    return {};
}

// chmod follows links and is not subject to the umask, so the mode is set exactly as given.
Status<IoError> set_mode(const std::filesystem::path& path, Permissions mode) {
    if (!admit())
        return fail(refused(path));
    Traced traced;
    if (::chmod(path.c_str(), mode) != 0)
        return fail(IoError::last(path.string()));
    traced.tell(OperationKind::SetMode, path, mode);
    return {};
}

// Works on the open file, whatever its name points to by now.
Status<IoError> set_mode(File& file, Permissions mode) {
    if (!admit())
        return fail(refused({}));
    Traced traced;
    if (::fchmod(file.fd(), mode) != 0)
        return fail(IoError::last());
    if (traced.on())
        traced.tell({OperationKind::SetMode, path_of(file.fd()), {}, file.fd(), 0, {}, mode});
    return {};
}

// The text is stored as given and need not name anything that exists. An existing path is an
// error; replace_with_link covers that case.
Status<IoError> make_link(const std::filesystem::path& path, const std::string& text) {
    if (!admit())
        return fail(refused(path));
    Traced traced;
    if (::symlink(text.c_str(), path.c_str()) != 0)
        return fail(IoError::last(path.string()));
    traced.tell({OperationKind::MakeLink, path, text, -1, 0, {}, 0});
    return {};
}

// Both names then share one file, so a later write in place through either shows in both. It fails
// when the new name exists or lies on another file system.
Status<IoError> link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!admit())
        return fail(refused(to));
    record("link", to);
    Traced traced;
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail(IoError::last(to.string()));
    traced.tell({OperationKind::HardLink, from, to, -1, 0, {}, 0});
    return {};
}

Status<IoError> sync_file_system(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("syncfs", path);
    Traced traced;
    // Flushes everything on the file system that holds the path; the descriptor only points it
    // out.
    int rc = ::syncfs(fd);
    // close may overwrite errno, so the value is kept before it.
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    traced.tell(OperationKind::SyncFs, path);
    return {};
}

Status<IoError> sync_path(const std::filesystem::path& path) {
    if (!admit())
        return fail(refused(path));
    // Opened for reading because a folder cannot be opened for writing, and flushing folders is
    // how a rename within them is made durable.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(IoError::last(path.string()));
    record("flush", path);
    Traced traced;
    int rc = ::fdatasync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return fail(IoError::from_errno(saved, path.string()));
    traced.tell(OperationKind::FlushPath, path);
    return {};
}

// One syncfs serves all paths on a device: three paths on two devices lead to two calls. Paths
// that are empty or cannot be looked at are skipped, and the first failed flush ends the walk.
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

// The same target gives the same name, so a leftover can be found without any record. It has 9 +
// 16 = 25 characters however long the target's name is, and lies in the same folder so that the
// rename stays on one file system. Two writers of one target would share it, so they must take
// turns.
std::filesystem::path replacement_sibling(const std::filesystem::path& target) {
    return target.parent_path() /
           (".kestova-" + sha256_hex(target.filename().native()).substr(0, 16));
}

void remove_replacement_leftovers(const std::filesystem::path& target) {
    remove_leftover(replacement_sibling(target));
    const std::string name = target.filename().native();
    // The dot and ".kestova-new" add 13 characters; a name too long to carry them cannot have such
    // a leftover.
    if (name.size() + 13 <= NAME_MAX)
        remove_leftover(target.parent_path() / ("." + name + ".kestova-new"));
}

Result<File, IoError> open_replacement(const std::filesystem::path& target, Permissions mode,
                                       ReplaceMode rule) {
    bool exact = rule == ReplaceMode::Exact;
    struct stat st;
    if (!exact && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Unless the rule is Exact, an existing regular file passes its mode on to its successor,
        // with owner write added: 0444 becomes 0644. The mode given applies only when there is no
        // such file.
        mode = (st.st_mode & 07777) | S_IWUSR;
        exact = true;
    }
    auto sibling = replacement_sibling(target);
    // A sibling left by a crash is ours; a link there must not be written through.
    remove_leftover(sibling);
    // CreateNew fails if the name is taken again after the removal, instead of opening what is
    // there.
    auto file = open_for_write(sibling, OpenMode::CreateNew, mode);
    // The open lets the umask cut the mode, so 0775 under umask 022 would come out as 0755; this
    // sets it in full. A new file without the Exact rule keeps the cut mode.
    if (file && exact)
        discard(set_mode(*file, mode), "best effort");  // whatever the umask
    return file;
}

// Expects a filled sibling from open_replacement or write_replacement. If the rename fails the
// sibling is removed and the target is left as it was.
Status<IoError> name_replacement(const std::filesystem::path& target) {
    auto sibling = replacement_sibling(target);
    auto renamed = rename_replacing(sibling, target);
    if (!renamed)
        remove_leftover(sibling);
    return renamed;
}

// Does not flush; a caller that needs the contents durable before the rename has to call flush
// first.
Status<IoError> commit_replacement(File& file, const std::filesystem::path& target) {
    file.close();
    return name_replacement(target);
}

namespace {

// The sibling, filled by `fill`, left unnamed; the sibling goes on a failure.
template <class Fill>
Status<IoError> write_through_sibling(const std::filesystem::path& target, Permissions mode,
                                      ReplaceMode rule, Fill fill) {
    auto file = TRY(open_replacement(target, mode, rule));
    // The target is untouched during the fill, so a failure costs only the sibling, which is
    // closed and removed.
    auto written = fill(file);
    if (!written) {
        file.close();
        remove_leftover(replacement_sibling(target));
        return written;
    }
    // Replacements are flushed together; started now, the writing overlaps the rest of the pass.
    start_writeback(file);
    return {};
}

}  // namespace

// Leaves the target's old contents in place. The caller flushes as many of these as it likes
// together, then calls name_replacement for each.
Status<IoError> write_replacement(const std::filesystem::path& target, std::string_view bytes,
                                  Permissions mode, ReplaceMode rule) {
    return write_through_sibling(target, mode, rule,
                                 [&](File& file) { return write_all(file, bytes); });
}

Status<IoError> write_replacement_copying(const std::filesystem::path& target, int source,
                                          Permissions mode, ReplaceMode rule) {
    return write_through_sibling(target, mode, rule,
                                 [&](File& file) { return copy_file(file, source); });
}

// Readers see the old or the new contents and no mixture, but nothing is flushed here, so
// durability is up to a later sync.
Status<IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                             Permissions mode, ReplaceMode rule) {
    auto written = write_replacement(target, bytes, mode, rule);
    if (!written)
        return written;
    return name_replacement(target);
}

Status<IoError> replace_file_copying(const std::filesystem::path& target, int source,
                                     Permissions mode, ReplaceMode rule) {
    auto written = write_replacement_copying(target, source, mode, rule);
    if (!written)
        return written;
    return name_replacement(target);
}

// symlink cannot overwrite a name, so the link is made as a sibling and renamed. This counts as
// two operations, here and in the rename, so a fault limit can fall between them.
Status<IoError> replace_with_link(const std::filesystem::path& path, const std::string& text) {
    if (!admit())
        return fail(refused(path));
    record("symlink", path);
    auto sibling = replacement_sibling(path);
    remove_leftover(sibling);
    {
        // The scope releases the trace lock before rename_replacing takes it again; holding on to
        // it would deadlock.
        Traced traced;
        if (::symlink(text.c_str(), sibling.c_str()) != 0)
            return fail(IoError::last(path.string()));
        traced.tell({OperationKind::MakeLink, sibling, text, -1, 0, {}, 0});
    }
    auto renamed = rename_replacing(sibling, path);
    if (!renamed)
        remove_leftover(sibling);
    return renamed;
}

Status<IoError> write_record_file(const std::filesystem::path& target,
                                  const std::filesystem::path& sibling, std::string_view bytes,
                                  Permissions mode, SiblingOnFailure on_failure) {
    // The lambda gathers each early return in one result, so the sibling is dealt with in one
    // place. The flush must come before the rename, or a power loss could leave the new name on
    // contents that had not reached the disk.
    auto written = [&]() -> Status<IoError> {
        auto file = TRY(open_for_write(sibling, OpenMode::Truncate, mode));
        if (auto put = write_all(file, bytes); !put)
            return put;
        if (auto flushed = flush(file); !flushed)
            return flushed;
        return rename_replacing(sibling, target);
    }();
    if (!written) {
        // With the other choice the sibling stays behind, and the next call truncates it on
        // opening.
        if (on_failure == SiblingOnFailure::Remove)
            remove_leftover(sibling);
        return written;
    }
    // Best effort, as not every file system lets a folder be flushed.
    discard(sync_path(target.parent_path().empty() ? "." : target.parent_path()), "best effort");
    return {};
}

}  // namespace kestova::fileops
