/*
 * Writes the records of a deployment journal and works out where journals and backups live under
 * the data folder. persist_entries packs entries into records of bounded size and hands them to
 * the journal's shared log, which open_log creates along with the file's magic and Header when the
 * first record is ready. write_record does the wrapping, framing and flushing for an open log and
 * for the append functions alike; the latter open the file on disk again and so need no log.
 * Deleting and scanning go by path and leave logs alone.
 */
#include "deploy/journal_log.h"

#include <cstdio>
#include <system_error>

#include "base/data_root.h"
#include "base/protection.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {

Status<JournalError> JournalLog::write(std::string_view record_json, RecordFlush flush) {
    std::lock_guard lock(mutex_);
    // The open test happens under the lock, so a close() on another thread cannot fall between it
    // and the write. A closed file is passed as null, which write_record answers with Closed.
    return write_record(env_, file_.is_open() ? &file_ : nullptr, record_json, flush);
}

void JournalLog::close() {
    std::lock_guard lock(mutex_);
    file_.close();
}

bool JournalLog::is_open() const {
    std::lock_guard lock(mutex_);
    return file_.is_open();
}

Status<JournalError> write_record(Env& env, fileops::File* file, std::string_view record_json,
                                  RecordFlush flush) {
    std::string payload;
    auto wrapped = protect(env, record_json);
    payload = wrapped ? std::move(wrapped).value() : std::string(record_json);
    // The limit applies to the bytes that go into the frame, so it is tested after the wrapping,
    // which may change the size. It also keeps the 32-bit cast below from losing anything.
    if (payload.size() > kMaxRecordPayload)
        return fail(JournalError::corrupt());
    std::string frame;
    frame.reserve(payload.size() + 4);
    auto length = static_cast<std::uint32_t>(payload.size());
    // Low byte first, whatever the machine's own order: a payload of 300 bytes is preceded by 44,
    // 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>(length >> shift));
    frame += payload;
    if (file == nullptr || !file->is_open())
        return fail(JournalError::closed());
    TRY(env.write_all(*file, frame));
    if (flush == RecordFlush::Later)
        return {};
    TRY(env.flush(*file));
    return {};
}

std::string clean_session_id(std::string_view session_id) {
    std::string kept;
    for (char c : session_id) {
        if (kept.size() == 64)
            break;
        // Other characters are dropped, not replaced, so neither a separator nor a dot survives
        // and the result is at most one path component: "a/b.c" gives "abc". An id with no allowed
        // character gives an empty text.
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (allowed)
            kept.push_back(c);
    }
    return kept;
}

Result<std::filesystem::path, JournalError> journal_dir(Env& env, bool installs) {
    auto folder = data_folder(env);
    if (!folder)
        return fail(JournalError::unavailable());
    auto path = *folder / (installs ? "installs" : "journals");
    // Asking for the folder also creates it, so a scan before any journal was written walks an
    // empty folder instead of failing.
    TRY(create_private_folder(env, path));
    return path;
}

Result<std::filesystem::path, JournalError> journal_path(Env& env, bool persistent,
                                                         std::string_view session_id) {
    auto folder = TRY(journal_dir(env, persistent));
    return folder / (clean_session_id(session_id) + ".journal");
}

std::optional<std::filesystem::path> backup_dir_path(const Env& env, bool persistent,
                                                     std::string_view session_id) {
    auto folder = data_folder(env);
    auto cleaned = clean_session_id(session_id);
    // Joining an empty id would name the root that the sessions' backup folders share, not a
    // folder of one session.
    if (!folder || cleaned.empty())
        return std::nullopt;
    return *folder / (persistent ? "install-backups" : "backups") / cleaned;
}

Result<std::filesystem::path, InstallError> backup_dir(Env& env, bool persistent,
                                                       std::string_view session_id) {
    // Tested first so that a missing path below can only mean an id that cleans to nothing; the
    // two cases answer different errors.
    if (!data_folder(env)) {
        return fail(InstallError::of(InstallError::Kind::StorageUnavailable));
    }
    auto path = backup_dir_path(env, persistent, session_id);
    if (!path)
        return fail(InstallError::unsafe_path("session id " + std::string(session_id)));
    TRY(create_private_folder(env, *path));
    return *path;
}

bool is_inside_backup_roots(const Env& env, const std::filesystem::path& path) {
    auto folder = data_folder(env);
    if (!folder)
        return false;
    // The comparison is by text: links are not followed and the path need not exist. Normalising
    // first takes out inner ".." steps, so with a root /d/backups the path /d/backups/s1/../../x
    // becomes /d/x, whose relative form "../x" is rejected below, while /d/backups/s1/0 gives
    // "s1/0" and is accepted.
    auto normal = path.lexically_normal();
    for (const char* name : {"backups", "install-backups"}) {
        auto root = (*folder / name).lexically_normal();
        auto rel = normal.lexically_relative(root);
        // Empty means that no relative path exists; "." is the root itself, which is not strictly
        // below.
        if (rel.empty() || rel == ".")
            continue;
        if (*rel.begin() == "..")
            continue;
        return true;
    }
    return false;
}

Result<std::shared_ptr<JournalLog>, JournalError> open_log(Journal& journal, RecordFlush flush) {
    // A closed log is still returned here, so a later write answers Closed rather than starting
    // the file again.
    if (journal.log)
        return journal.log;
    Env& env = files_of(journal);
    auto path = TRY(journal_path(env, journal.header.persistent, journal.header.session_id));
    auto header = encode_header_record(journal.header);
    // Truncate drops whatever the file held. A journal just read has no log, so coming through
    // here would lose its records; append_record_to_file adds to such a file instead.
    auto file = TRY(env.open_for_write(path, fileops::OpenMode::Truncate, 0600));
    TRY(env.write_all(file, kJournalMagic));
    if (!header)
        return fail(std::move(header).error());
    TRY(write_record(env, &file, *header, flush));
    // Set only once the Header is written, so that after a failure the next call begins the file
    // anew.
    journal.log = std::make_shared<JournalLog>(std::move(file), env);
    return journal.log;
}

void close_log(Journal& journal) {
    // The pointer stays set after closing; clearing it would make the next open_log truncate the
    // file.
    if (journal.log)
        journal.log->close();
}

namespace {

// A record holds entries up to about this much text, so that a batch of any size is encoded,
// protected and framed a piece at a time rather than whole.
constexpr std::size_t kRecordText = std::size_t{256} << 10;

// The entries at `indices` (those past the journal's end left out) as records of about
// kRecordText each, passed one after another to `write`.
template <class Write>
Status<JournalError> encode_in_records(const Journal& journal,
                                       const std::vector<std::uint64_t>& indices, Write&& write) {
    std::string record;
    std::size_t in_record = 0;
    // One step more than there are indices, so that a part-filled record is written by the same
    // code as a full one.
    for (std::size_t k = 0; k <= indices.size(); ++k) {
        const bool last = k == indices.size();
        // The size is tested before an entry is added, so a record may pass the mark by one entry:
        // with texts of 100 KiB, three make 300 KiB and the fourth begins a new record. Without
        // gathered entries nothing is written.
        if (in_record > 0 && (last || record.size() >= kRecordText)) {
            record += kEntriesRecordClose;
            TRY(write(std::string_view(record), last));
            record.clear();
            in_record = 0;
        }
        if (last)
            break;
        const std::uint64_t i = indices[k];
        if (i >= journal.entries.size())
            continue;
        record += in_record == 0 ? kEntriesRecordOpen : std::string_view(",");
        // A failure here ends the batch, but the full records before it have already gone to
        // `write`.
        if (!append_entry_text(record, i, journal.entries[i]))
            return fail(JournalError::corrupt());
        ++in_record;
    }
    return {};
}

}  // namespace

// Only the last record is flushed when `flush` asks for it: its flush carries the others, and a
// cut between them leaves a prefix of the batch, as a cut of one record leaves none of it.
Status<JournalError> persist_entries(Journal& journal, const std::vector<std::uint64_t>& indices,
                                     RecordFlush flush) {
    std::shared_ptr<JournalLog> log;
    return encode_in_records(journal, indices,
                             [&](std::string_view record, bool last) -> Status<JournalError> {
                                 // Opened only when a record is ready, so a batch without a valid
                                 // index creates no file.
                                 if (!log)
                                     log = TRY(open_log(journal, flush));
                                 return log->write(record, last ? flush : RecordFlush::Later);
                             });
}

Status<JournalError> persist_entry(Journal& journal, std::uint64_t index) {
    return persist_entries(journal, {index});
}

Status<JournalError> persist_entry_range(Journal& journal, std::uint64_t first, std::uint64_t end,
                                         RecordFlush flush) {
    std::vector<std::uint64_t> indices;
    // `end` itself is left out and is cut to the journal's size: 2 and 5 give 2, 3, 4, or just 2,
    // 3 in a journal of four entries.
    for (std::uint64_t i = first; i < end && i < journal.entries.size(); ++i)
        indices.push_back(i);
    return persist_entries(journal, indices, flush);
}

Status<JournalError> persist_made_folders(Journal& journal,
                                          const std::vector<std::filesystem::path>& folders,
                                          RecordFlush flush) {
    if (folders.empty())
        return {};
    // Done before encoding and writing, so the journal in memory names the folders even if one of
    // those steps fails.
    journal.made_folders.insert(journal.made_folders.end(), folders.begin(), folders.end());
    auto json = TRY(encode_folders_record(folders));
    auto log = TRY(open_log(journal, flush));
    return log->write(json, flush);
}

Status<JournalError> append_entries_to_file(const Journal& journal,
                                            const std::vector<std::uint64_t>& indices) {
    return encode_in_records(journal, indices,
                             [&](std::string_view record, bool) -> Status<JournalError> {
                                 // Each record opens the file and is flushed by itself, so it does
                                 // not matter here which one is last.
                                 return append_record_to_file(journal, record);
                             });
}

Status<JournalError> append_record_to_file(const Journal& journal, std::string_view record_json) {
    Env& env = files_of(journal);
    auto path = TRY(journal_path(env, journal.header.persistent, journal.header.session_id));
    std::error_code ec;
    // Appending must not start a file, which would lack the magic and the Header. Anything but a
    // regular file is reported as absent.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return fail(JournalError::from_io(IoError::from_errno(ENOENT, path.string())));
    }
    auto file = TRY(env.open_for_write(path, fileops::OpenMode::Append, 0600));
    return write_record(env, &file, record_json);
}

Status<JournalError> delete_journal_file(Env& env, bool persistent, std::string_view session_id) {
    auto path = TRY(journal_path(env, persistent, session_id));
    // Nothing at the path counts as deleted, so the call can be repeated.
    if (!env.entry_status(path))
        return {};
    TRY(env.remove_file(path));
    TRY(env.sync_path(path.parent_path()));
    return {};
}

Result<std::vector<ScannedJournal>, JournalError> scan_journals(Env& env) {
    auto folder = TRY(journal_dir(env, false));
    std::vector<ScannedJournal> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return fail(JournalError::from_io(IoError::from_errno(ec.value(), folder.string())));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& path = it->path();
        // A file moved aside ends in ".corrupt", so later scans pass over it.
        if (path.extension() != ".journal")
            continue;
        auto journal = load_journal(env, path);
        if (journal) {
            found.push_back({path, std::move(journal).value()});
            continue;
        }
        std::string line =
            "[journal] unreadable journal " + path.string() + ": " + journal.error().text();
        console_err(line);
        auto aside = path;
        aside += ".corrupt";
        // A failed rename does not stop the scan; the file keeps its name and is tried again next
        // time.
        discard(env.rename_replacing(path, aside), "already reported");
    }
    // A failed increment turns the iterator into the end one, which ends the loop quietly. This
    // test keeps a partial list from passing for a whole one.
    if (ec)
        return fail(JournalError::from_io(IoError::from_errno(ec.value(), folder.string())));
    return found;
}

}  // namespace kestova
