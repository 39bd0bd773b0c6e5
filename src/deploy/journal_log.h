#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deploy/install_error.h"
#include "deploy/journal.h"
#include "platform/env.h"

namespace kestova {

enum class RecordFlush {
    Now,    // the record is on the device before the write answers
    Later,  // left to the next flushed record of the same file, whose flush carries it along
};

// The open file of one journal, shared by every holder. One record is written whole under the
// lock; closing takes the same lock, so a write in progress finishes first.
class JournalLog {
public:
    JournalLog(fileops::File file, Env& env) : file_(std::move(file)), env_(env) {}

    // Writes one framed record and flushes it to the device (unless told Later); Closed after
    // close().
    Status<JournalError> write(std::string_view record_json, RecordFlush flush = RecordFlush::Now);
    void close();
    bool is_open() const;

private:
    mutable std::mutex mutex_;
    fileops::File file_;
    Env& env_;
};

// Frames one record (protected payload, or the plain JSON when protection fails) and appends it
// to `file` through `env`, flushed unless told Later. An empty slot answers Closed; a payload over
// the limit answers Corrupt.
Status<JournalError> write_record(Env& env, fileops::File* file, std::string_view record_json,
                                  RecordFlush flush = RecordFlush::Now);

// The session id kept to ASCII letters, digits, "-" and "_", at most 64 of them.
std::string clean_session_id(std::string_view session_id);

// {data root}/Kestova/installs when `installs`, else .../journals; created and made owner-only.
Result<std::filesystem::path, JournalError> journal_dir(Env& env, bool installs);
Result<std::filesystem::path, JournalError> journal_path(Env& env, bool persistent,
                                                         std::string_view session_id);
// {data root}/Kestova/install-backups|backups/{cleaned session id}, created owner-only. An id that
// cleans to nothing names no folder (UnsafePath).
Result<std::filesystem::path, InstallError> backup_dir(Env& env, bool persistent,
                                                       std::string_view session_id);
// The backup folder's path without creating it; none when the id cleans to nothing or there is
// no data root.
std::optional<std::filesystem::path> backup_dir_path(const Env& env, bool persistent,
                                                     std::string_view session_id);
// True when `path` lies strictly below backups/ or install-backups/ of the data folder.
bool is_inside_backup_roots(const Env& env, const std::filesystem::path& path);

// The journal's log, creating its file with the Header record (flushed as `flush` says).
Result<std::shared_ptr<JournalLog>, JournalError> open_log(Journal& journal,
                                                           RecordFlush flush = RecordFlush::Now);
void close_log(Journal& journal);

Status<JournalError> persist_entries(Journal& journal, const std::vector<std::uint64_t>& indices,
                                     RecordFlush flush = RecordFlush::Now);
Status<JournalError> persist_entry(Journal& journal, std::uint64_t index);
Status<JournalError> persist_entry_range(Journal& journal, std::uint64_t first, std::uint64_t end,
                                         RecordFlush flush = RecordFlush::Now);
// Names folders the deployment is about to create (remembered in the journal's made_folders
// first), in one record of the journal's log; nothing when there are none.
Status<JournalError> persist_made_folders(Journal& journal,
                                          const std::vector<std::filesystem::path>& folders,
                                          RecordFlush flush = RecordFlush::Now);
// Appends the given entries, in Entries records, to the journal's file on disk, whether or not
// its log was closed (a kept journal records what a rollback already finished).
Status<JournalError> append_entries_to_file(const Journal& journal,
                                            const std::vector<std::uint64_t>& indices);
// Appends one record, flushed, to the journal's file on disk, whether or not its log was closed.
Status<JournalError> append_record_to_file(const Journal& journal, std::string_view record_json);

// The removal is on the device before the call answers (its folder is flushed), so that nothing
// deleted after it, such as the backups the journal points at, can outlive it after a power cut.
Status<JournalError> delete_journal_file(Env& env, bool persistent, std::string_view session_id);

struct ScannedJournal {
    std::filesystem::path path;
    Journal journal;
};
// Every readable *.journal of the journals folder, each working through `env`; unreadable ones are
// moved to *.journal.corrupt.
Result<std::vector<ScannedJournal>, JournalError> scan_journals(Env& env);

}  // namespace kestova
