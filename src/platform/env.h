#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kestova {

namespace fileops {

// A file's permission bits (07777).
using Permissions = std::uint32_t;
inline constexpr Permissions kOwnerWrite = 0200;

enum class EntryType { File, Folder, Link, Other };
// What is at a path: a look, never an operation (not counted, never a fault point).
struct EntryStatus {
    EntryType type = EntryType::Other;
    Permissions permissions = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
};
enum class FollowLinks { No, Yes };

// The file system holding a path: its device and the bytes an unprivileged writer may still put on
// it.
struct FileSystemSpace {
    std::uint64_t device = 0;
    std::uint64_t free_bytes = 0;
};
// Tests answer the free bytes in place of the file system (none: the file system's own answer).
using FreeSpaceProbe =
    std::function<std::optional<std::uint64_t>(const std::filesystem::path& path)>;

enum class FaultAction {
    Fail,  // every later operation fails with EIO, as if the process had stopped there
    Exit,  // the process ends at once (_exit), without running any later operation
};

inline constexpr int kFaultExitCode = 86;

// Tests watch the order of operations: every admitted operation is told to the recorder with
// its kind ("write", "flush", "rename", "syncfs", ...) and the path it works on (for an open
// file, the path it was opened at).
using OperationRecorder = std::function<void(std::string_view kind, const std::filesystem::path&)>;

// The full trace, for replaying the states a power cut can leave behind. While a trace is set,
// each operation runs and is told under one lock, after it succeeded, so the trace's order is the
// order the file system saw. A new operation of the Env tells the trace what it changed in these
// terms (a copy into a file, for one, is told as a Write of the bytes copied).
enum class OperationKind {
    Create,        // a new regular file at `path` with `mode`, open as `handle`
    Open,          // an existing file at `path`, open for writing as `handle`
    Truncate,      // the file open as `handle` cut to `offset` bytes
    Write,         // `data` written into the file open as `handle`, at `offset`
    FlushFile,     // fdatasync of the file open as `handle`
    FlushPath,     // fdatasync of the file or folder at `path`
    SyncFs,        // syncfs of the file system holding `path`
    Rename,        // `path` moved to `target`, replacing what was there
    Remove,        // unlink of `path`
    RemoveFolder,  // rmdir of `path`
    MakeFolder,    // mkdir of `path` with `mode`
    MakeLink,      // a symbolic link at `path` holding the text `target`
    HardLink,      // `target` made a second name of the file at `path`
    SetMode,       // the file at `path` (or open as `handle` when that is not -1) gets `mode`
};
struct Operation {
    OperationKind kind = OperationKind::Write;
    std::filesystem::path path;
    std::filesystem::path target;
    int handle = -1;
    std::uint64_t offset = 0;
    std::string_view data;
    Permissions mode = 0;
};
using OperationTrace = std::function<void(const Operation&)>;

// An open file; closed when it goes.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}

    int fd() const { return fd_.get(); }
    bool is_open() const { return static_cast<bool>(fd_); }
    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
};

enum class OpenMode { Truncate, Append, CreateNew };

enum class ReplaceMode {
    KeepTarget,  // the mode of the regular file replaced (made owner-writable), else the given one
    Exact,       // exactly the given mode
};

// The sibling a replacing write goes through: "{folder}/.kestova-" and 16 hexadecimal digits of
// the target's name. Hidden and of one short length, so that any name the file system takes can
// be replaced.
std::filesystem::path replacement_sibling(const std::filesystem::path& target);

}  // namespace fileops

enum class FileMode {
    OwnerOnly,  // 0600: files under the launcher's data folder
    Ordinary,   // 0666 less the process umask: game files
    Program,    // exactly 0700: the launcher's own program file
};

enum class SiblingSuffix {
    Tmp,        // "installed.dat" -> "installed.tmp"
    JsonTmp,    // "abc.json" -> "abc.json.tmp" (the response and state caches)
    HiddenTmp,  // "KestovaLauncher" -> ".KestovaLauncher.tmp" (never listed or started by name)
};

enum class OnFailure {
    RemoveSibling,
    KeepSibling,
};

enum class Durability {
    Flushed,    // on the device before the call returns
    Unflushed,  // left to a later flush; a power cut may leave the target empty or short
};

// The sibling that write_file_atomic goes through: the extension replaced by "tmp", or by
// "json.tmp", or the hidden ".{name}.tmp".
std::filesystem::path sibling_temp_path(const std::filesystem::path& target, SiblingSuffix suffix);

// Every file operation of the launcher. An operation (a write, rename, delete, folder creation or
// flush) is counted, may be made to fail or to end the process as a crash would, and is told to
// the recorder and the trace; looks and reads are none of these. Called from any thread.
class Env {
public:
    // No data root: the launcher's data and install folders are then unavailable, so nothing
    // lands in a folder nobody chose.
    Env();
    // The folder holding the data and install folders, fixed for the Env's life.
    explicit Env(std::optional<std::filesystem::path> data_root);
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // The next `count` operations run; the one after them and every later one takes `action`.
    // Inert in a release build.
    void set_fault_after_writes(std::uint64_t count, fileops::FaultAction action);
    void clear_fault();
    // Operations counted since the last reset_operation_count (also counts refused ones).
    std::uint64_t operation_count() const;
    void reset_operation_count();
    // Development builds only; an empty function stops the telling.
    void set_operation_recorder(fileops::OperationRecorder recorder);
    void set_operation_trace(fileops::OperationTrace trace);
    void set_free_space_probe(fileops::FreeSpaceProbe probe);

    const std::optional<std::filesystem::path>& data_root() const { return data_root_; }

    // Looks. Fails when nothing is there (or it cannot be looked at).
    Result<fileops::EntryStatus, IoError> entry_status(
        const std::filesystem::path& path,
        fileops::FollowLinks follow = fileops::FollowLinks::No) const;
    Result<fileops::FileSystemSpace, IoError> file_system_space(
        const std::filesystem::path& path) const;
    // The folder and every missing parent of it, outermost first: what make_folders would create.
    std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path) const;
    // The names in a folder, "." and ".." left out, in no order.
    Result<std::vector<std::string>, IoError> list_folder(const std::filesystem::path& path) const;

    // Reads.
    Result<fileops::File, IoError> open_for_read(const std::filesystem::path& path) const;
    // What is there up to `capacity` bytes; 0 at the end.
    Result<std::size_t, IoError> read_some(const fileops::File& file, char* buffer,
                                           std::size_t capacity) const;
    // Back to the file's first byte.
    Status<IoError> rewind(fileops::File& file) const;
    Result<std::string, IoError> read_file(const std::filesystem::path& path) const;
    // Piece by piece, each handed to `consume`.
    Status<IoError> read_file_chunks(const std::filesystem::path& path,
                                     const std::function<void(std::string_view)>& consume) const;

    // Opens for writing, creating with `mode` (less the umask) when missing.
    Result<fileops::File, IoError> open_for_write(const std::filesystem::path& path,
                                                  fileops::OpenMode open_mode,
                                                  fileops::Permissions mode);
    // Writes the whole buffer, continuing partial writes.
    Status<IoError> write_all(fileops::File& file, std::string_view bytes);
    // Appends the whole of the open file `source`, read from its current offset to its end, to
    // `file` inside the kernel (copy_file_range: no pass through this process, and shared extents
    // where the file system can reflink); read and write where the kernel cannot copy between the
    // two. One operation however large.
    Status<IoError> copy_file(fileops::File& file, int source);
    // fdatasync.
    Status<IoError> flush(fileops::File& file);
    // Starts writing the file's dirty pages to the device without waiting for them, so that a
    // later flush of many files finds most of the work done. Not a flush: nothing is promised.
    void start_writeback(fileops::File& file);

    // Create or empty, write every byte; not flushed.
    Status<IoError> write_file_unflushed(const std::filesystem::path& path, std::string_view bytes,
                                         fileops::Permissions mode);
    // Write, then fdatasync.
    Status<IoError> write_file_flushed(const std::filesystem::path& path, std::string_view bytes,
                                       fileops::Permissions mode);
    Status<IoError> remove_file(const std::filesystem::path& path);
    // rmdir: only an empty folder goes.
    Status<IoError> remove_folder(const std::filesystem::path& path);
    // What is at `path`, a folder with everything in it; nothing there is no error.
    Status<IoError> remove_tree(const std::filesystem::path& path);
    Status<IoError> rename_replacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
    // Creates the folder and its missing parents, each new one with `mode`.
    Status<IoError> make_folders(const std::filesystem::path& path, fileops::Permissions mode);
    // The folder and its missing parents, each new one owner-only (0700). Never a fault point: it
    // comes before any step can fail, and a folder left empty by a stop is harmless.
    Status<IoError> make_owner_only_folders(const std::filesystem::path& path);
    Status<IoError> set_mode(const std::filesystem::path& path, fileops::Permissions mode);
    Status<IoError> set_mode(fileops::File& file, fileops::Permissions mode);
    // Makes a symbolic link at `path` holding `text`; fails with EEXIST when the name is taken.
    Status<IoError> make_link(const std::filesystem::path& path, const std::string& text);
    // Gives the file at `from` the second name `to` (a hard link); fails with EEXIST when the name
    // is taken, so a file made whole under a private name appears under `to` at once or not at
    // all.
    Status<IoError> link_file(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes what a write cut short left at `path`, when anything is there. Never a fault point.
    void remove_leftover(const std::filesystem::path& path);
    // syncfs on the file system holding `path`.
    Status<IoError> sync_file_system(const std::filesystem::path& path);
    // One syncfs per distinct file system among the existing `paths` (a missing path is passed
    // over).
    Status<IoError> sync_file_systems(const std::vector<std::filesystem::path>& paths);
    // fdatasync of one existing file or folder (opened read-only).
    Status<IoError> sync_path(const std::filesystem::path& path);

    // Removes what a replacing write cut short left beside `target`, under the sibling's name and
    // under the longer name earlier versions used ("{folder}/.{name}.kestova-new"). Never a fault
    // point.
    void remove_replacement_leftovers(const std::filesystem::path& target);
    // Writes the bytes to the target's sibling and renames it over the target, so nothing is ever
    // written through a link at the target and a hard-linked file keeps its own content. Not
    // flushed.
    Status<IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                 fileops::Permissions mode,
                                 fileops::ReplaceMode rule = fileops::ReplaceMode::KeepTarget);
    // The same with the content of the open file `source`, from its current offset, copied by
    // copy_file.
    Status<IoError> replace_file_copying(
        const std::filesystem::path& target, int source, fileops::Permissions mode,
        fileops::ReplaceMode rule = fileops::ReplaceMode::KeepTarget);
    // replace_file in two halves, for callers that flush many replacements at once before any of
    // them takes its name: a power cut then finds each target as it was or whole, never cut short.
    Status<IoError> write_replacement(const std::filesystem::path& target, std::string_view bytes,
                                      fileops::Permissions mode,
                                      fileops::ReplaceMode rule = fileops::ReplaceMode::KeepTarget);
    Status<IoError> write_replacement_copying(
        const std::filesystem::path& target, int source, fileops::Permissions mode,
        fileops::ReplaceMode rule = fileops::ReplaceMode::KeepTarget);
    // Renames the sibling over the target; on failure the sibling is removed.
    Status<IoError> name_replacement(const std::filesystem::path& target);
    // The sibling opened for writing, for a caller that streams the content; `commit_replacement`
    // then renames it over the target (the file is closed first).
    Result<fileops::File, IoError> open_replacement(
        const std::filesystem::path& target, fileops::Permissions mode,
        fileops::ReplaceMode rule = fileops::ReplaceMode::KeepTarget);
    Status<IoError> commit_replacement(fileops::File& file, const std::filesystem::path& target);
    // Makes a symbolic link at `path` holding `text`, replacing whatever entry is there.
    Status<IoError> replace_with_link(const std::filesystem::path& path, const std::string& text);

    // A record that must never be seen half-written: the bytes go to `sibling`, are flushed, and
    // the sibling is renamed over `target`, whose folder is then flushed. A failure removes the
    // sibling unless told to keep it.
    Status<IoError> write_record_file(const std::filesystem::path& target,
                                      const std::filesystem::path& sibling, std::string_view bytes,
                                      fileops::Permissions mode, OnFailure on_failure);

    // The data folder's own files, written past the counting, the recorder and the trace.
    // Writes `bytes` to the sibling, flushes it to the device (unless Unflushed), then renames it
    // over `target`. The whole blocks of a page-aligned buffer go to the device directly, past
    // the page cache, where the file system allows it.
    Status<IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                      SiblingSuffix suffix, FileMode mode = FileMode::OwnerOnly,
                                      OnFailure on_failure = OnFailure::RemoveSibling,
                                      Durability durability = Durability::Flushed);
    // Writes `bytes` in place (create or truncate), fsynced; not counted either.
    Status<IoError> write_file_synced(const std::filesystem::path& target, std::string_view bytes,
                                      FileMode mode = FileMode::OwnerOnly);

private:
    class Traced;

    // Counts one operation and answers whether it may run.
    bool admit();
    bool recording() const { return recording_.load(); }
    void record(std::string_view kind, const std::filesystem::path& path);
    Status<IoError> remove_entries(const std::filesystem::path& path);
    Status<IoError> copy_through_buffer(int to, int from, const Traced& traced);
    template <class Fill>
    Status<IoError> write_through_sibling(const std::filesystem::path& target,
                                          fileops::Permissions mode, fileops::ReplaceMode rule,
                                          Fill fill);

    std::atomic<std::uint64_t> allowed_;
    std::atomic<fileops::FaultAction> action_{fileops::FaultAction::Fail};
    std::atomic<std::uint64_t> count_{0};

    std::mutex recorder_mutex_;
    fileops::OperationRecorder recorder_;
    std::atomic<bool> recording_{false};

    std::mutex trace_mutex_;
    fileops::OperationTrace trace_;
    std::atomic<bool> tracing_{false};

    mutable std::mutex probe_mutex_;
    fileops::FreeSpaceProbe probe_;
    std::atomic<bool> probing_{false};

    const std::optional<std::filesystem::path> data_root_;
};

}  // namespace kestova
