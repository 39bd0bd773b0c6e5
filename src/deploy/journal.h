#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

// The failure of every journal operation.
struct JournalError {
    enum class Kind { Io, Unavailable, Corrupt, Closed };
    Kind kind = Kind::Corrupt;
    IoError io;  // Kind::Io

    JournalError() = default;
    JournalError(Kind kind, IoError io) : kind(kind), io(std::move(io)) {}
    // A file operation's failure is the journal's, so that TRY passes it on as it is.
    JournalError(IoError error) : kind(Kind::Io), io(std::move(error)) {}

    static JournalError from_io(IoError error) { return JournalError(std::move(error)); }
    static JournalError unavailable() { return {Kind::Unavailable, {}}; }
    static JournalError corrupt() { return {Kind::Corrupt, {}}; }
    static JournalError closed() { return {Kind::Closed, {}}; }

    std::string text() const;
};

enum class EntryState { Planned, BackedUp, Deployed };

const char* entry_state_name(EntryState state);

// One game file the deployment touches.
struct JournalEntry {
    // The paths' texts: a std::filesystem::path would also keep a list of its components, several
    // times the text's size, for every file of a large package.
    std::string target_path;
    std::optional<std::string> backup_path;  // absent when there was no original
    std::optional<std::string> original_sha256;
    EntryState state = EntryState::Planned;
    // SHA-256 of what the deployment puts at the target; a target holding anything else was
    // changed since (the game updated it) and is left as it is.
    std::optional<std::string> placed_sha256;

    bool operator==(const JournalEntry&) const = default;
};

struct IndexedEntry {
    std::uint64_t i = 0;
    JournalEntry entry;
};

struct Header {
    std::string session_id;
    std::int64_t game_id = 0;
    std::int64_t package_id = 0;
    std::filesystem::path main_root;
    std::optional<std::filesystem::path> mod_root;
    std::optional<std::string> mod_subdir;
    bool restore_on_exit = true;
    bool persistent = false;

    bool operator==(const Header&) const = default;
};

class Env;
class JournalLog;

// One deployment session.
struct Journal {
    Header header;
    std::vector<JournalEntry> entries;
    // Folders the deployment created, in the order named; a rollback removes each it leaves empty.
    std::vector<std::filesystem::path> made_folders;
    std::shared_ptr<JournalLog> log;  // never stored; absent in a journal just read
    // The file seam its records, its placement and its rollback go through (never stored); its
    // maker or reader sets it.
    Env* env = nullptr;
};

// The Env the journal works through.
Env& files_of(const Journal& journal);

// The highest entry index the engine writes or reads; a record above it ends the reading.
inline constexpr std::uint64_t kMaxJournalIndex = 16777216;
// The largest record payload.
inline constexpr std::uint32_t kMaxRecordPayload = 67108864;
inline constexpr std::string_view kJournalMagic = "KVJ2";

// Compact record JSON, keys in their declared order. Corrupt when a path or text is not UTF-8.
Result<std::string, JournalError> encode_header_record(const Header& header);
Result<std::string, JournalError> encode_entries_record(const std::vector<IndexedEntry>& entries);
// An Entries record built an entry at a time: the opening, the entries' texts separated by
// commas, the closing. False when a path or text is not UTF-8.
inline constexpr std::string_view kEntriesRecordOpen = "{\"k\":\"e\",\"v\":[";
inline constexpr std::string_view kEntriesRecordClose = "]}";
bool append_entry_text(std::string& out, std::uint64_t index, const JournalEntry& entry);
// An Entries record without entries that names folders the deployment is about to create
// ("folders"); readers that do not know the key read it as an empty record.
Result<std::string, JournalError> encode_folders_record(
    const std::vector<std::filesystem::path>& folders);

// One record's JSON under the journal's rules: strict, except that a key the journal does not
// list may be repeated. None when it breaks them.
std::optional<Json> parse_journal_json(std::string_view text);

// The largest journal file read; a larger one is damaged.
inline constexpr std::uint64_t kMaxJournalFileBytes = std::uint64_t{1} << 30;

// The bytes of one journal file: only a regular file, opened without blocking, of at most
// kMaxJournalFileBytes; anything else there (a FIFO, a folder) is Corrupt.
Result<std::string, JournalError> read_journal_file(const std::filesystem::path& path);

// Reads one journal file in either form; never changes the file. A torn tail (a record cut
// short, or zeros where a crash left the file longer than its data) is ignored; damage that
// more data follows is corruption.
// The journal works through `env`, whose key unwraps its records.
Result<Journal, JournalError> load_journal(Env& env, const std::filesystem::path& path);
// The same over bytes already read.
Result<Journal, JournalError> parse_journal_bytes(Env& env, std::string_view bytes);

}  // namespace kestova
