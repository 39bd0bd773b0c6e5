/*
 * Writes the records of a deployment journal as JSON and reads a journal back into memory. Two
 * stored forms are accepted: a magic prefix followed by length-prefixed records, and a single JSON
 * document holding the header and all entries. parse_journal_bytes picks the form, and both go
 * through the same field readers, so a header or entry obeys the same rules in either. In the
 * record form a header must come first and later records are applied over it in order, so the last
 * word on an entry wins. Damage at the very end is tolerated there, damage earlier is not.
 */
#include "deploy/journal.h"

#include <cstring>
#include <limits>

#include "base/protection.h"
#include "platform/env.h"
#include "platform/regular_file.h"
#include "util/json.h"
#include "util/try.h"
#include "util/utf8.h"

namespace kestova {

std::string JournalError::text() const {
    switch (kind) {
        case Kind::Io:
            return "io error: " + io.text();
        case Kind::Unavailable:
            return "journal storage unavailable";
        case Kind::Corrupt:
            return "journal is corrupt";
        case Kind::Closed:
            return "the journal log has been closed";
    }
    return {};
}

// These names are what is stored, and read_entry accepts exactly these three, so changing one
// makes journals already written unreadable.
const char* entry_state_name(EntryState state) {
    switch (state) {
        case EntryState::Planned:
            return "Planned";
        case EntryState::BackedUp:
            return "BackedUp";
        case EntryState::Deployed:
            return "Deployed";
    }
    return "Planned";
}

namespace {

// Appends a JSON string; false when the text is not UTF-8 (it cannot be stored as Unicode).
bool append_string(std::string& out, std::string_view text) {
    // Checked before anything is appended, so a refused text leaves out as it was.
    if (!is_valid_utf8(text))
        return false;
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return true;
}

// An absent value is written as null, which read_text turns back into an absent one.
template <class T>
bool append_optional(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "null";
        return true;
    }
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return append_string(out, value->native());
    } else {
        return append_string(out, *value);
    }
}

}  // namespace

// The fields are appended in a fixed order, and ok remembers whether any text was refused. After a
// refusal the remaining texts are skipped and the half-built record is thrown away, so no caller
// sees it.
Result<std::string, JournalError> encode_header_record(const Header& h) {
    std::string out = "{\"k\":\"h\",\"session_id\":";
    bool ok = append_string(out, h.session_id);
    out += ",\"game_id\":" + std::to_string(h.game_id);
    out += ",\"package_id\":" + std::to_string(h.package_id);
    out += ",\"main_root\":";
    ok = ok && append_string(out, h.main_root.native());
    out += ",\"mod_root\":";
    ok = ok && append_optional(out, h.mod_root);
    out += ",\"mod_subdir\":";
    ok = ok && append_optional(out, h.mod_subdir);
    out += h.restore_on_exit ? ",\"restore_on_exit\":true" : ",\"restore_on_exit\":false";
    out += h.persistent ? ",\"persistent\":true}" : ",\"persistent\":false}";
    if (!ok)
        return fail(JournalError::corrupt());
    return out;
}

// On false, out already holds the start of the entry, so the caller must discard the whole text.
bool append_entry_text(std::string& out, std::uint64_t index, const JournalEntry& entry) {
    out += "{\"i\":" + std::to_string(index) + ",\"target_path\":";
    if (!append_string(out, entry.target_path))
        return false;
    out += ",\"backup_path\":";
    if (!append_optional(out, entry.backup_path))
        return false;
    out += ",\"original_sha256\":";
    if (!append_optional(out, entry.original_sha256))
        return false;
    out += ",\"state\":\"";
    out += entry_state_name(entry.state);
    out += "\"";
    // Unlike the other optional texts, this key is left out altogether when absent; the reader
    // treats missing and null alike.
    if (entry.placed_sha256) {
        out += ",\"placed_sha256\":";
        if (!append_string(out, *entry.placed_sha256))
            return false;
    }
    out += "}";
    return true;
}

// Each entry carries its own index, so a record may hold just the entries that changed, in any
// order. One text that cannot be stored fails the whole record.
Result<std::string, JournalError> encode_entries_record(const std::vector<IndexedEntry>& entries) {
    std::string out(kEntriesRecordOpen);
    // An estimate of 200 bytes an entry to spare repeated growth; longer entries still fit.
    out.reserve(entries.size() * 200 + 32);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0)
            out.push_back(',');
        if (!append_entry_text(out, entries[k].i, entries[k].entry))
            return fail(JournalError::corrupt());
    }
    out += kEntriesRecordClose;
    return out;
}

Result<std::string, JournalError> encode_folders_record(
    const std::vector<std::filesystem::path>& folders) {
    // The empty "v" is needed: parse_record refuses a record of kind "e" without that array, even
    // when it only brings folders.
    std::string out = "{\"k\":\"e\",\"v\":[],\"folders\":[";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        if (!append_string(out, folders[i].native()))
            return fail(JournalError::corrupt());
    }
    out += "]}";
    return out;
}

namespace {

// Readers of the acceptance rules; each answers false when the value breaks them.
// An optional text: missing or null is absent.
bool read_text(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

// Here null counts as a failure, unlike in read_text; an empty text is accepted.
bool read_required_text(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

bool read_i64(const Json& object, const char* key, std::int64_t& out) {
    auto it = object.find(key);
    if (it == object.end())
        return false;
    // The parser keeps non-negative whole numbers as unsigned, so this branch takes most values
    // and must check the upper end: 9223372036854775807 passes, one more is refused. Negative
    // numbers come through the branch below, and a fraction such as 1.0 is refused.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    return false;
}

// The fallback applies only to a missing key; a null or any other type that is not a boolean
// breaks the rule.
bool read_bool(const Json& object, const char* key, bool fallback, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) {
        out = fallback;
        return true;
    }
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

// Stops at the first broken field and may leave h partly filled, so callers drop it on false. The
// two flags may be missing, in which case restore_on_exit counts as true and persistent as false.
bool read_header_fields(const Json& object, Header& h) {
    if (!read_required_text(object, "session_id", h.session_id))
        return false;
    if (!read_i64(object, "game_id", h.game_id))
        return false;
    if (!read_i64(object, "package_id", h.package_id))
        return false;
    std::string main_root;
    if (!read_required_text(object, "main_root", main_root))
        return false;
    h.main_root = main_root;
    std::optional<std::string> mod_root;
    if (!read_text(object, "mod_root", mod_root))
        return false;
    if (mod_root)
        h.mod_root = std::filesystem::path(*mod_root);
    if (!read_text(object, "mod_subdir", h.mod_subdir))
        return false;
    if (!read_bool(object, "restore_on_exit", true, h.restore_on_exit))
        return false;
    if (!read_bool(object, "persistent", false, h.persistent))
        return false;
    return true;
}

// The state must match a known name exactly. An unknown one is refused rather than taken as
// Planned, so an entry is never read with a state it was not written with.
bool read_entry(const Json& object, JournalEntry& entry) {
    if (!object.is_object())
        return false;
    std::string target;
    if (!read_required_text(object, "target_path", target))
        return false;
    entry.target_path = std::move(target);
    if (!read_text(object, "backup_path", entry.backup_path))
        return false;
    if (!read_text(object, "original_sha256", entry.original_sha256))
        return false;
    if (!read_text(object, "placed_sha256", entry.placed_sha256))
        return false;
    std::string state;
    if (!read_required_text(object, "state", state))
        return false;
    if (state == "Planned") {
        entry.state = EntryState::Planned;
    } else if (state == "BackedUp") {
        entry.state = EntryState::BackedUp;
    } else if (state == "Deployed") {
        entry.state = EntryState::Deployed;
    } else {
        return false;
    }
    return true;
}

// Bytes that unprotect does not accept are passed on as they are, so plain JSON is readable as
// well; text that is neither then fails in the JSON parser.
std::string unwrap_or_plain(const Env& env, std::string_view bytes) {
    auto plain = unprotect(env, bytes);
    if (plain)
        return std::move(plain).value();
    return std::string(bytes);
}

// Only one side is filled: the header when is_header is true, otherwise entries and folders,
// either of which may be empty.
struct ParsedRecord {
    bool is_header = false;
    Header header;
    std::vector<IndexedEntry> entries;
    std::vector<std::filesystem::path> folders;
};

// The optional "folders" of an Entries record: texts only.
bool read_folders(const Json& object, std::vector<std::filesystem::path>& out) {
    auto it = object.find("folders");
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_array())
        return false;
    for (const auto& folder : *it) {
        if (!folder.is_string())
            return false;
        out.emplace_back(folder.get<std::string>());
    }
    return true;
}

// Strict parse of one record; none when it breaks a rule (which ends the reading).
std::optional<ParsedRecord> parse_record(std::string_view text) {
    auto parsed = parse_journal_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& object = *parsed;
    auto k = object.find("k");
    if (k == object.end() || !k->is_string())
        return std::nullopt;
    ParsedRecord record;
    if (*k == "h") {
        record.is_header = true;
        if (!read_header_fields(object, record.header))
            return std::nullopt;
        return record;
    }
    if (*k != "e")
        return std::nullopt;
    auto v = object.find("v");
    if (v == object.end() || !v->is_array() || !read_folders(object, record.folders))
        return std::nullopt;
    record.entries.reserve(v->size());
    for (const auto& element : *v) {
        if (!element.is_object())
            return std::nullopt;
        auto i = element.find("i");
        if (i == element.end())
            return std::nullopt;
        std::uint64_t index = 0;
        // The index may arrive as an unsigned or a signed number, but never negative or
        // fractional. It later sizes a vector, which is why it is bounded before the entry is
        // accepted.
        if (i->is_number_unsigned()) {
            index = i->get<std::uint64_t>();
        } else if (i->is_number_integer() && i->get<std::int64_t>() >= 0) {
            index = static_cast<std::uint64_t>(i->get<std::int64_t>());
        } else {
            return std::nullopt;
        }
        // An index beyond what the engine ever writes is treated as a damaged tail.
        if (index > kMaxJournalIndex)
            return std::nullopt;
        IndexedEntry item;
        item.i = index;
        if (!read_entry(element, item.entry))
            return std::nullopt;
        record.entries.push_back(std::move(item));
    }
    return record;
}

// Lists the keys that may appear only once in an object. Other keys may repeat without making the
// journal unreadable, so a new key that the readers depend on belongs here too.
bool is_listed_key(const std::string& key) {
    static const char* const kListed[] = {
        "k",           "v",           "session_id",      "game_id",    "package_id",    "main_root",
        "mod_root",    "mod_subdir",  "restore_on_exit", "persistent", "entries",       "i",
        "target_path", "backup_path", "original_sha256", "state",      "placed_sha256", "complete",
        "folders",     "uninstall",
    };
    for (const char* listed : kListed) {
        if (key == listed)
            return true;
    }
    return false;
}

// True for an empty range as well, so both "nothing follows" and "only zero padding follows" count
// as the end of the journal.
bool all_zero(std::string_view bytes) {
    return bytes.find_first_not_of('\0') == std::string_view::npos;
}

// Lowest byte first, whatever the machine's own order: 05 01 00 00 is 5 + 256 = 261. The caller
// must have checked that four bytes are there.
std::uint32_t read_le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Replays the records one after another. pos starts behind the magic, which the caller has already
// matched, and never passes the end, so the unsigned subtractions cannot wrap. One to three bytes
// left over at the end are ignored as an unfinished length.
Result<Journal, JournalError> parse_record_form(const Env& env, std::string_view bytes) {
    std::size_t pos = kJournalMagic.size();
    if (bytes.size() - pos < 4)
        return fail(JournalError::corrupt());
    std::optional<Journal> journal;
    while (bytes.size() - pos >= 4) {
        std::uint32_t length = read_le32(bytes.data() + pos);
        // No record is empty, so a zero length means padding, which must then run to the end; an
        // oversized length always fails the zero test, since its own bytes are not zero.
        if (length == 0 || length > kMaxRecordPayload) {
            if (!all_zero(bytes.substr(pos)))
                return fail(JournalError::corrupt());
            break;
        }
        if (bytes.size() - pos - 4 < length)
            break;  // the last record cut short
        auto payload = unwrap_or_plain(env, bytes.substr(pos + 4, length));
        auto record = parse_record(payload);
        if (!record) {
            // A whole record that does not read, with more after it, was damaged after it was
            // written: a crash only ever cuts the end.
            if (!all_zero(bytes.substr(pos + 4 + length)))
                return fail(JournalError::corrupt());
            break;
        }
        if (record->is_header) {
            // A further header starts afresh: the entries and folders gathered so far are dropped.
            journal = Journal{.header = std::move(record->header)};
        } else {
            if (!journal)
                return fail(JournalError::corrupt());
            for (auto& item : record->entries) {
                // Indexes may arrive with gaps. If entry 4 comes first, the list grows to five and
                // slots 0 to 3 hold default entries until a record fills them. A repeated index
                // replaces the entire entry, not single fields.
                if (journal->entries.size() <= item.i)
                    journal->entries.resize(item.i + 1);
                journal->entries[item.i] = std::move(item.entry);
            }
            for (auto& folder : record->folders)
                journal->made_folders.push_back(std::move(folder));
        }
        // Steps over the four length bytes and the payload: a length of 261 moves pos on by 265.
        pos += 4 + length;
    }
    // Reached without a journal when the first record was cut short or the file holds only
    // padding; there is then no header to build on.
    if (!journal)
        return fail(JournalError::corrupt());
    return std::move(*journal);
}

// Here an entry's index is its place in the array. There is no tolerated tail as in the record
// form: one bad entry refuses the whole document.
Result<Journal, JournalError> parse_whole_form(const Env& env, std::string_view bytes) {
    auto text = unwrap_or_plain(env, bytes);
    auto parsed = parse_journal_json(text);
    if (!parsed || !parsed->is_object())
        return fail(JournalError::corrupt());
    Header header;
    if (!read_header_fields(*parsed, header))
        return fail(JournalError::corrupt());
    auto entries = parsed->find("entries");
    if (entries == parsed->end() || !entries->is_array())
        return fail(JournalError::corrupt());
    // Indexes count from 0, so the highest allowed index permits one entry more than its value.
    if (entries->size() > kMaxJournalIndex + 1)
        return fail(JournalError::corrupt());
    Journal journal = Journal{.header = std::move(header)};
    journal.entries.reserve(entries->size());
    for (const auto& element : *entries) {
        JournalEntry entry;
        if (!read_entry(element, entry))
            return fail(JournalError::corrupt());
        journal.entries.push_back(std::move(entry));
    }
    return journal;
}

}  // namespace

std::optional<Json> parse_journal_json(std::string_view text) {
    if (auto strict = parse_json_strict(text))
        return std::move(strict).value();
    if (!is_valid_utf8(text))
        return std::nullopt;
    // The strict reader refuses any repeated key; only a listed one may not repeat.
    std::vector<std::vector<std::string>> keys;
    // Each open object has its own list of keys seen, the innermost at the back. In
    // {"v":[{"i":0},{"i":1}]} the two "i" keys fall into different lists and do not clash.
    bool repeated = false;
    Json parsed = Json::parse(
        text.begin(), text.end(),
        [&](int, Json::parse_event_t event, Json& value) {
            if (event == Json::parse_event_t::object_start) {
                keys.emplace_back();
            } else if (event == Json::parse_event_t::object_end && !keys.empty()) {
                keys.pop_back();
            } else if (event == Json::parse_event_t::key && !keys.empty() && value.is_string()) {
                const auto& key = value.get_ref<const std::string&>();
                if (is_listed_key(key)) {
                    for (const auto& seen : keys.back())
                        repeated = repeated || seen == key;
                    keys.back().push_back(key);
                }
            }
            // The callback only observes; returning false would drop the value from the result.
            return true;
        },
        false);
    // With exceptions turned off in the call above, a syntax error shows up as a discarded value.
    if (parsed.is_discarded() || repeated)
        return std::nullopt;
    return parsed;
}

// Anything without the full magic at its start, including an empty input, is tried as a single
// document. The journal keeps a pointer to env, so env must outlive it.
Result<Journal, JournalError> parse_journal_bytes(Env& env, std::string_view bytes) {
    const bool framed = bytes.size() >= kJournalMagic.size() &&
                        bytes.substr(0, kJournalMagic.size()) == kJournalMagic;
    auto journal = TRY(framed ? parse_record_form(env, bytes) : parse_whole_form(env, bytes));
    journal.env = &env;
    return journal;
}

// Only a system failure keeps its own error; every other refusal by read_regular_file is reported
// as a corrupt journal.
Result<std::string, JournalError> read_journal_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, kMaxJournalFileBytes);
    if (bytes)
        return std::move(bytes).value();
    if (bytes.error().kind == RegularFileError::Kind::Io)
        return fail(JournalError::from_io(bytes.error().io));
    return fail(JournalError::corrupt());
}

// Needs a journal whose env has been set, as parse_journal_bytes does after a successful read.
Env& files_of(const Journal& journal) {
    return *journal.env;
}

Result<Journal, JournalError> load_journal(Env& env, const std::filesystem::path& path) {
    auto bytes = TRY(read_journal_file(path));
    return parse_journal_bytes(env, bytes);
}

}  // namespace kestova
