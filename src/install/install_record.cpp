/*
 * Reads, marks and lists the journals that record each game's installation. Whether an install
 * finished or an uninstall began is told by marker entries appended to the journal, so
 * record_marks finds it by walking the raw bytes instead of asking the parsed Journal. The two
 * mark functions append the markers, and install_record_complete and unfinished_installs judge a
 * record by them. A journal that loads as corrupt is moved aside with its backups, which takes it
 * out of later listings.
 */
#include "install/install_record.h"

#include <system_error>

#include "base/protection.h"
#include "base/stage_trace.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "install/texts.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/json.h"
#include "util/placeholder.h"
#include "util/try.h"

namespace kestova {

namespace {
// Both markers carry an empty entry list, so they add no file to the journal. The keys must stay
// the same as those record_marks looks up.
constexpr std::string_view kCompleteRecord = R"({"k":"e","v":[],"complete":true})";
constexpr std::string_view kUninstallRecord = R"({"k":"e","v":[],"uninstall":true})";

// Builds the number byte by byte, so neither the alignment of p nor the machine's byte order
// matters: 05 01 00 00 gives 5 + 256 = 261. Four bytes must be readable at p.
std::uint32_t read_le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
}  // namespace

std::string install_session_id(std::int64_t game_id) {
    return "install-" + std::to_string(game_id);
}

std::optional<Journal> load_install_record(Env& env, std::int64_t game_id) {
    auto path = journal_path(env, true, install_session_id(game_id));
    if (!path)
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::exists(*path, error))
        return std::nullopt;
    auto journal = load_journal(env, *path);
    if (!journal) {
        console_err("[journal] unreadable installation record for game " + std::to_string(game_id) +
                    ": " + journal.error().text());
        // Other kinds of failure leave the file under its name, so a later call can try to load it
        // again.
        if (journal.error().kind == JournalError::Kind::Corrupt)
            set_aside_damaged_record(env, *path, install_session_id(game_id));
        return std::nullopt;
    }
    return std::move(journal).value();
}

void set_aside_damaged_record(Env& env, const std::filesystem::path& path,
                              const std::string& session_id) {
    // Nothing in it can be trusted to undo: the record and every backup stay for the user.
    auto aside = path;
    aside += ".corrupt";
    // The rename replaces its target, so a free name is sought first. With .corrupt and .corrupt.1
    // taken, n reaches 2 and .corrupt.2 is used. symlink_status looks at the name itself, so a
    // dangling link counts as taken too.
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++n) {
        aside = path;
        aside += ".corrupt." + std::to_string(n);
    }
    discard(env.rename_replacing(path, aside), "best effort");
    // The folder is found from the session id, since the record's own contents cannot be read.
    if (auto folder = backup_dir_path(env, true, session_id)) {
        std::vector<std::string> lines{fill_placeholders(kDamagedRecordKeptText, {aside.string()})};
        if (auto kept = keep_backup_folder(env, *folder, lines))
            console_err("[journal] backups of the damaged record kept in " + kept->string());
    }
}

Status<JournalError> mark_install_complete(Journal& journal, const StageTrace& stages) {
    // The placed files are on the device before the record says the install is done.
    std::vector<std::filesystem::path> roots{journal.header.main_root};
    if (journal.header.mod_root)
        roots.push_back(*journal.header.mod_root);
    {
        // A failed flush returns here, before the marker is written, so the install still counts
        // as unfinished.
        StageSpan span(stages, "flush");
        TRY(files_of(journal).sync_file_systems(roots));
    }
    StageSpan span(stages, "record");
    auto log = TRY(open_log(journal));
    return log->write(kCompleteRecord);
}

Status<JournalError> mark_uninstall_started(const Journal& record) {
    return append_record_to_file(record, kUninstallRecord);
}

// Walks the frames after the magic, each a four-byte length and then its payload, and returns the
// marks gathered before the first bad frame.
RecordMarks record_marks(const Env& env, std::string_view bytes) {
    RecordMarks marks;
    if (bytes.substr(0, kJournalMagic.size()) != kJournalMagic)
        return marks;
    std::size_t pos = kJournalMagic.size();
    auto marked = [](const Json& record, const char* key) {
        auto marker = record.find(key);
        return marker != record.end() && marker->is_boolean() && marker->get<bool>();
    };
    // The reader stops at the first damaged record; so does this walk.
    while (bytes.size() - pos >= 4) {
        std::uint32_t length = read_le32(bytes.data() + pos);
        // Comparing by subtraction keeps a huge length from overflowing a sum, and pos never
        // passes the end. With 9 bytes left after the prefix, a length of 10 ends the walk.
        if (length == 0 || length > kMaxRecordPayload || bytes.size() - pos - 4 < length)
            break;
        auto raw = bytes.substr(pos + 4, length);
        auto plain = unprotect(env, raw);
        // A payload that unprotect does not accept is tried as plain text, and the parse below
        // decides whether it counts.
        std::string text = plain ? std::move(plain).value() : std::string(raw);
        auto parsed = parse_journal_json(text);
        if (!parsed || !parsed->is_object())
            break;
        // A mark once seen stays set, whatever records follow it.
        marks.complete = marks.complete || marked(*parsed, "complete");
        marks.uninstalling = marks.uninstalling || marked(*parsed, "uninstall");
        pos += 4 + length;
    }
    return marks;
}

bool install_record_complete(Env& env, std::int64_t game_id) {
    auto path = journal_path(env, true, install_session_id(game_id));
    if (!path)
        return false;
    auto bytes = read_journal_file(*path);
    if (!bytes)
        return false;
    auto marks = record_marks(env, *bytes);
    return marks.complete && !marks.uninstalling;
}

std::vector<UnfinishedInstall> unfinished_installs(Env& env) {
    std::vector<UnfinishedInstall> found;
    auto dir = journal_dir(env, true);
    if (!dir)
        return found;
    std::error_code error;
    // The error_code forms end the loop when the folder cannot be read further, and the records
    // found so far are still returned.
    for (std::filesystem::directory_iterator it(*dir, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        // Also passes over records set aside: x.journal.corrupt has the extension .corrupt, and
        // x.journal.corrupt.1 has .1.
        if (path.extension() != ".journal")
            continue;
        auto bytes = read_journal_file(path);
        if (!bytes)
            continue;
        auto journal = parse_journal_bytes(env, *bytes);
        if (!journal)
            continue;
        auto marks = record_marks(env, *bytes);
        // Tested first because an installed game whose uninstall began carries both marks, and it
        // has to be listed as an uninstall.
        if (marks.uninstalling)
            found.push_back({journal->header.game_id, path, Unfinished::Uninstall});
        else if (!marks.complete)
            found.push_back({journal->header.game_id, path, Unfinished::Install});
    }
    return found;
}

}  // namespace kestova
