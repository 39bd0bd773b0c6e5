#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/result.h"
#include "util/unique_fd.h"

// Every write, rename, delete, folder creation and flush of the deployment engine goes through
// here, so that tests (and the headless driver) can fail any step or end the run as a crash would.
namespace kestova::fileops {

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
// Fails when nothing is there (or it cannot be looked at).
Result<EntryStatus, IoError> entry_status(const std::filesystem::path& path,
                                          FollowLinks follow = FollowLinks::No);

// The file system holding a path: its device and the bytes an unprivileged writer may still put on
// it. A look, never an operation.
struct FileSystemSpace {
    std::uint64_t device = 0;
    std::uint64_t free_bytes = 0;
};
Result<FileSystemSpace, IoError> file_system_space(const std::filesystem::path& path);
// Tests answer the free bytes in place of the file system (none: the file system's own answer).
// Called from any thread. Development builds only.
using FreeSpaceProbe =
    std::function<std::optional<std::uint64_t>(const std::filesystem::path& path)>;
void set_free_space_probe(FreeSpaceProbe probe);

enum class FaultAction {
    Fail,  // every later operation fails with EIO, as if the process had stopped there
    Exit,  // the process ends at once (_exit), without running any later operation
};

inline constexpr int kFaultExitCode = 86;

// The next `count` operations run; the one after them and every later one takes `action`.
// Development builds only (the headless driver's --fault-after-writes); inert in a release build.
void set_fault_after_writes(std::uint64_t count, FaultAction action);
void clear_fault();
// Operations counted since the last reset_operation_count (also counts refused ones).
std::uint64_t operation_count();
void reset_operation_count();

// Tests watch the order of operations: every admitted operation is told to the recorder with
// its kind ("write", "flush", "rename", "syncfs", ...) and the path it works on (for an open
// file, the path it was opened at). Development builds only.
using OperationRecorder = std::function<void(std::string_view kind, const std::filesystem::path&)>;
void set_operation_recorder(OperationRecorder recorder);

// The full trace, for replaying the states a power cut can leave behind. While a trace is set,
// each operation runs and is told under one lock, after it succeeded, so the trace's order is the
// order the file system saw. A new operation of this seam tells the trace what it changed in
// these terms (a copy into a file, for one, is told as a Write of the bytes copied).
// Development builds only.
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
void set_operation_trace(OperationTrace trace);

// An open file of the deployment; closed when it goes.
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

// Opens for reading: a read, never an operation.
Result<File, IoError> open_for_read(const std::filesystem::path& path);
// Reads what is there up to `capacity` bytes; 0 at the end.
Result<std::size_t, IoError> read_some(const File& file, char* buffer, std::size_t capacity);
// Back to the file's first byte.
Status<IoError> rewind(File& file);

// Opens for writing, creating with `mode` (less the umask) when missing.
Result<File, IoError> open_for_write(const std::filesystem::path& path, OpenMode open_mode,
                                     Permissions mode);
// Writes the whole buffer, continuing partial writes.
Status<IoError> write_all(File& file, std::string_view bytes);
// Appends the whole of the open file `source`, read from its current offset to its end, to
// `file` inside the kernel (copy_file_range: no pass through this process, and shared extents
// where the file system can reflink); read and write where the kernel cannot copy between the
// two. One operation however large.
Status<IoError> copy_file(File& file, int source);
// fdatasync.
Status<IoError> flush(File& file);
// Starts writing the file's dirty pages to the device without waiting for them, so that a later
// flush of many files finds most of the work done. Not a flush: nothing is promised.
void start_writeback(File& file);

// Create or empty, write every byte; not flushed.
Status<IoError> write_file_unflushed(const std::filesystem::path& path, std::string_view bytes,
                                     Permissions mode);
// Write, then fdatasync.
Status<IoError> write_file_flushed(const std::filesystem::path& path, std::string_view bytes,
                                   Permissions mode);
Status<IoError> remove_file(const std::filesystem::path& path);
// rmdir: only an empty folder goes.
Status<IoError> remove_folder(const std::filesystem::path& path);
Status<IoError> remove_tree(const std::filesystem::path& path);
Status<IoError> rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
// The folder and every missing parent of it, outermost first: what make_folders would create. A
// look, never an operation.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path);
// Creates the folder and its missing parents, each new one with `mode`.
Status<IoError> make_folders(const std::filesystem::path& path, Permissions mode);
// The folder and its missing parents, each new one owner-only (0700). Never a fault point: it
// comes before any step can fail, and a folder left empty by a stop is harmless.
Status<IoError> make_owner_only_folders(const std::filesystem::path& path);
// A folder of the data folder: make_owner_only_folders, then the folder hardened (a failure to
// harden is reported and passed over). With the deployment engine (file_ops_folders.cpp).
Status<IoError> make_private_folders(const std::filesystem::path& path);
Status<IoError> set_mode(const std::filesystem::path& path, Permissions mode);
Status<IoError> set_mode(File& file, Permissions mode);
// Makes a symbolic link at `path` holding `text`; fails with EEXIST when the name is taken.
Status<IoError> make_link(const std::filesystem::path& path, const std::string& text);
// Gives the file at `from` the second name `to` (a hard link); fails with EEXIST when the name is
// taken, so a file made whole under a private name appears under `to` at once or not at all.
Status<IoError> link_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes what a write cut short left at `path`, when anything is there. Never a fault point.
void remove_leftover(const std::filesystem::path& path);
// syncfs on the file system holding `path`.
Status<IoError> sync_file_system(const std::filesystem::path& path);
// One syncfs per distinct file system among the existing `paths` (a missing path is passed over).
Status<IoError> sync_file_systems(const std::vector<std::filesystem::path>& paths);

// The sibling a replacing write goes through: "{folder}/.kestova-" and 16 hexadecimal digits of
// the target's name. Hidden and of one short length, so that any name the file system takes can
// be replaced.
std::filesystem::path replacement_sibling(const std::filesystem::path& target);
// Removes what a replacing write cut short left beside `target`, under the sibling's name and
// under the longer name earlier versions used ("{folder}/.{name}.kestova-new"). Never a fault
// point.
void remove_replacement_leftovers(const std::filesystem::path& target);
enum class ReplaceMode {
    KeepTarget,  // the mode of the regular file replaced (made owner-writable), else the given one
    Exact,       // exactly the given mode
};
// Writes the bytes to the target's sibling and renames it over the target, so nothing is ever
// written through a link at the target and a hard-linked file keeps its own content. Not flushed.
Status<IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                             Permissions mode, ReplaceMode rule = ReplaceMode::KeepTarget);
// The same with the content of the open file `source`, from its current offset, copied by
// copy_file.
Status<IoError> replace_file_copying(const std::filesystem::path& target, int source,
                                     Permissions mode, ReplaceMode rule = ReplaceMode::KeepTarget);
// replace_file in two halves, for callers that flush many replacements at once before any of
// them takes its name: a power cut then finds each target as it was or whole, never cut short.
Status<IoError> write_replacement(const std::filesystem::path& target, std::string_view bytes,
                                  Permissions mode, ReplaceMode rule = ReplaceMode::KeepTarget);
Status<IoError> write_replacement_copying(const std::filesystem::path& target, int source,
                                          Permissions mode,
                                          ReplaceMode rule = ReplaceMode::KeepTarget);
// Renames the sibling over the target; on failure the sibling is removed.
Status<IoError> name_replacement(const std::filesystem::path& target);
// The sibling opened for writing, for a caller that streams the content; `commit_replacement`
// then renames it over the target (the file is closed first).
Result<File, IoError> open_replacement(const std::filesystem::path& target, Permissions mode,
                                       ReplaceMode rule = ReplaceMode::KeepTarget);
Status<IoError> commit_replacement(File& file, const std::filesystem::path& target);
// Makes a symbolic link at `path` holding `text`, replacing whatever entry is there.
Status<IoError> replace_with_link(const std::filesystem::path& path, const std::string& text);
// fdatasync of one existing file or folder (opened read-only).
Status<IoError> sync_path(const std::filesystem::path& path);

// A record that must never be seen half-written: the bytes go to `sibling`, are flushed, and the
// sibling is renamed over `target`, whose folder is then flushed. A failure removes the sibling
// unless told to keep it.
enum class SiblingOnFailure { Remove, Keep };
Status<IoError> write_record_file(const std::filesystem::path& target,
                                  const std::filesystem::path& sibling, std::string_view bytes,
                                  Permissions mode, SiblingOnFailure on_failure);

}  // namespace kestova::fileops
