/*
 * Keeps the installed patches in one JSON file and squares them with the install records and the
 * folders on disk. Each change takes the registry mutex, loads the whole file into a map keyed by
 * game id, edits the map and writes it all back, passing the text through protect on the way out
 * and unprotect on the way in. The loading and saving functions do not lock by themselves; the
 * operations built on them do. The mutex is not recursive, so those operations must not be called
 * by a thread that already holds it.
 */
#include "install/registry.h"

#include <limits>
#include <system_error>

#include "base/data_file.h"
#include "base/data_root.h"
#include "base/protection.h"
#include "install/install_record.h"
#include "platform/env.h"
#include "util/clock.h"
#include "util/discard.h"
#include "util/path_kind.h"
#include "util/try.h"
#include "util/utf8.h"

namespace kestova {

namespace {

namespace fs = std::filesystem;

// Far above any registry of real games; a larger file is damaged.
constexpr std::uint64_t kMaxRegistryBytes = std::uint64_t{64} << 20;

// Follows symbolic links: a link to a file counts, a dangling one does not. Whatever exists and is
// not a directory passes, and a failed query reads as no file.
bool is_file(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

// The unsigned test has to come first, because the JSON library also answers is_number_integer for
// unsigned values. 9223372036854775808 is therefore refused here instead of wrapping to a negative
// number. Fractions such as 1.0 are refused too, and out is left as it was on failure.
bool read_i64(const Json& value, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return true;
    }
    return false;
}

bool read_u64(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    // Parsed non-negative numbers normally arrive as unsigned; this branch takes signed values
    // that are still in range, such as the 0 read from "-0", and refuses -1.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(value.get<std::int64_t>());
        return true;
    }
    return false;
}

// Reads one game's entry. A known key with a wrong type refuses the whole entry, an unknown key is
// ignored, and an absent optional key leaves the field's default.
std::optional<InstalledPatch> read_entry(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    InstalledPatch entry;
    bool has_game = false, has_package = false, has_main = false, has_exe = false;
    for (const auto& [key, value] : object.items()) {
        bool ok = true;
        if (key == "game_id") {
            ok = read_i64(value, entry.game_id);
            has_game = true;
        } else if (key == "title") {
            ok = value.is_string();
            if (ok)
                entry.title = value.get<std::string>();
        } else if (key == "cover_image") {
            // Null is the written form of an absent value, so it is accepted and leaves the
            // optional empty; mod_root below follows the same rule.
            ok = value.is_string() || value.is_null();
            if (value.is_string())
                entry.cover_image = value.get<std::string>();
        } else if (key == "package_id") {
            ok = read_i64(value, entry.package_id);
            has_package = true;
        } else if (key == "package_version") {
            ok = value.is_string();
            if (ok)
                entry.package_version = value.get<std::string>();
        } else if (key == "main_root") {
            ok = value.is_string();
            if (ok)
                entry.main_root = value.get<std::string>();
            has_main = true;
        } else if (key == "exe") {
            ok = value.is_string();
            if (ok)
                entry.exe = value.get<std::string>();
            has_exe = true;
        } else if (key == "mod_root") {
            ok = value.is_string() || value.is_null();
            if (value.is_string())
                entry.mod_root = fs::path(value.get<std::string>());
        } else if (key == "installed_at") {
            ok = read_i64(value, entry.installed_at);
        } else if (key == "install_mode") {
            ok = value.is_string();
            if (ok)
                entry.install_mode = value.get<std::string>();
        } else if (key == "file_count") {
            ok = read_u64(value, entry.file_count);
        }
        if (!ok)
            return std::nullopt;
    }
    // The flags record only that a key was present. Its type needs no second look, since a bad
    // value has already returned above.
    if (!has_game || !has_package || !has_main || !has_exe)
        return std::nullopt;
    return entry;
}

// The JSON library silently keeps the last of two equal keys, so repeats have to be noticed while
// parsing. The callback holds one list of seen keys for each open object, innermost last.
std::optional<Json> parse_lenient_games(std::string_view text) {
    // Repeated keys are a fault at the top and inside an entry; a repeated game key is not (the
    // later entry wins).
    std::vector<std::vector<std::string>> open_objects;
    bool repeated = false;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty())
                    open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                auto& seen = open_objects.back();
                // The root is at size 1, the object under "games" at size 2 and an entry at size
                // 3. Only size 2 goes unchecked, so two "12" keys there pass while two "title"
                // keys inside one entry do not.
                if (open_objects.size() != 2) {
                    for (const auto& k : seen) {
                        if (k == key)
                            repeated = true;
                    }
                    seen.push_back(std::move(key));
                }
                break;
            }
            default:
                break;
        }
        // Returning false would drop the value from the tree; a repeat is only noted and judged
        // after the parse.
        return true;
    };
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next.
    Json value = Json::parse(text.begin(), text.end(), callback, false);
    if (value.is_discarded() || repeated)
        return std::nullopt;
    return value;
}

}  // namespace

std::string RegistryError::text() const {
    switch (kind) {
        case Kind::NoDataFolder:
            return "no data folder";
        case Kind::Io:
            return "io error: " + io.text();
        case Kind::NotUnicode:
            return "a path is not valid Unicode";
    }
    return {};
}

std::string registry_key(std::int64_t game_id) {
    return std::to_string(game_id);
}

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Creates the folder on each call, so even a plain load needs the folder to be creatable.
Result<fs::path, RegistryError> installed_dat_path(Env& env) {
    auto folder = data_folder(env);
    if (!folder)
        return fail(RegistryError{RegistryError::Kind::NoDataFolder, {}});
    TRY(create_private_folder(env, *folder));
    return *folder / "installed.dat";
}

std::optional<Registry> parse_registry(std::string_view text) {
    auto value = parse_lenient_games(text);
    if (!value || !value->is_object())
        return std::nullopt;
    Registry registry;
    // No "games" key means a valid registry without games, while a "games" that is not an object
    // refuses the text.
    auto games = value->find("games");
    if (games == value->end())
        return registry;
    if (!games->is_object())
        return std::nullopt;
    for (const auto& [key, item] : games->items()) {
        auto entry = read_entry(item);
        // One bad entry refuses the whole registry; the good ones are not kept.
        if (!entry)
            return std::nullopt;
        // The key is taken as the file has it and is not compared with the entry's own game_id.
        // Lookups go by this key.
        registry.games[key] = std::move(*entry);
    }
    return registry;
}

Registry load_registry(Env& env) {
    auto path = installed_dat_path(env);
    if (!path)
        return {};
    auto bytes = read_data_file(*path, kMaxRegistryBytes);
    if (!bytes)
        return {};
    auto plain = unprotect(env, *bytes);
    // When unprotect gives nothing, the bytes are read as plain JSON. This matches save_registry,
    // which writes plain text when protect gives nothing.
    auto registry = parse_registry(plain ? *plain : *bytes);
    return registry ? std::move(*registry) : Registry{};
}

std::optional<OrderedJson> serialize_installed_patch(const InstalledPatch& entry) {
    const std::string main_root = entry.main_root.native();
    const std::string exe = entry.exe.native();
    // A path on disk may hold arbitrary bytes, but JSON text must be UTF-8, so the paths are
    // checked before they go into the object.
    if (!is_valid_utf8(main_root) || !is_valid_utf8(exe) ||
        (entry.mod_root && !is_valid_utf8(entry.mod_root->native()))) {
        return std::nullopt;
    }
    OrderedJson out = OrderedJson::object();
    out["game_id"] = entry.game_id;
    out["title"] = entry.title;
    out["cover_image"] = entry.cover_image ? OrderedJson(*entry.cover_image) : OrderedJson(nullptr);
    out["package_id"] = entry.package_id;
    out["package_version"] = entry.package_version;
    out["main_root"] = main_root;
    out["exe"] = exe;
    out["mod_root"] = entry.mod_root ? OrderedJson(entry.mod_root->native()) : OrderedJson(nullptr);
    out["installed_at"] = entry.installed_at;
    out["install_mode"] = entry.install_mode;
    out["file_count"] = entry.file_count;
    return out;
}

Status<RegistryError> save_registry(Env& env, const Registry& registry) {
    auto path = TRY(installed_dat_path(env));
    OrderedJson games = OrderedJson::object();
    for (const auto& [key, entry] : registry.games) {
        auto object = serialize_installed_patch(entry);
        // A single entry that cannot be written as JSON fails the whole save, before the file is
        // touched.
        if (!object)
            return fail(RegistryError{RegistryError::Kind::NotUnicode, {}});
        games[key] = std::move(*object);
    }
    OrderedJson root = OrderedJson::object();
    root["games"] = std::move(games);
    std::string text = dump_compact(root);
    auto wrapped = protect(env, text);
    // Mode 0600 lets only the owner read and write the file, which matters most when the text is
    // stored unprotected.
    TRY(env.write_record_file(path, sibling_temp_path(path, SiblingSuffix::Tmp),
                              wrapped ? *wrapped : text, 0600, OnFailure::KeepSibling));
    return {};
}

std::optional<InstalledPatch> find_installed_patch(Env& env, std::int64_t game_id) {
    std::lock_guard lock(registry_mutex());
    auto registry = load_registry(env);
    auto it = registry.games.find(registry_key(game_id));
    if (it == registry.games.end())
        return std::nullopt;
    // Returns a copy, since the loaded registry ends with this call; changing it does not change
    // the file.
    return it->second;
}

void record_installed_patch(Env& env, const InstalledPatch& entry) {
    std::lock_guard lock(registry_mutex());
    auto registry = load_registry(env);
    // Replaces an existing entry for the game as a whole; no field of the old one is merged in.
    registry.games[registry_key(entry.game_id)] = entry;
    discard(save_registry(env, registry), "best effort");
}

void remove_installed_patch(Env& env, std::int64_t game_id) {
    std::lock_guard lock(registry_mutex());
    auto registry = load_registry(env);
    // Nothing is written when the game had no entry.
    if (registry.games.erase(registry_key(game_id)) > 0)
        discard(save_registry(env, registry), "best effort");
}

std::vector<InstalledPatch> list_installed_patches(Env& env) {
    std::lock_guard lock(registry_mutex());
    std::vector<InstalledPatch> list;
    // The loop binds directly to a member of the returned registry, which keeps that temporary
    // alive until the loop ends. It belongs to nobody else, so its entries can be moved out.
    for (auto& [key, entry] : load_registry(env).games)
        list.push_back(std::move(entry));
    return list;
}

fs::path largest_executable(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return folder;
    std::optional<fs::path> best;
    std::uintmax_t best_size = 0;
    // An error while stepping ends the scan, and the best file found so far is still the answer.
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::string name = it->path().filename().string();
        auto dot = name.rfind('.');
        // Skips names without a dot and names whose only dot comes first, so a file called ".exe"
        // is no candidate. "Game.EXE" gives "exe" below, and "a.exe.bak" gives "bak".
        if (dot == std::string::npos || dot == 0)
            continue;
        std::string extension = name.substr(dot + 1);
        for (char& c : extension)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (extension != "exe")
            continue;
        std::error_code size_error;
        auto size = it->file_size(size_error);
        if (size_error)
            size = 0;
        // Testing best first lets a file of size 0, or one whose size could not be read, be chosen
        // when nothing larger exists. On equal sizes the one listed first stays, and directory
        // order is not fixed.
        if (!best || size > best_size) {
            best = it->path();
            best_size = size;
        }
    }
    return best ? *best : folder;
}

// Decides from which of the two exist. An entry without a record is dropped, both together stay
// only while their folders exist, and a record alone is rebuilt into an entry if its install was
// completed. Each helper takes the registry lock for itself, so the lock is not held from one step
// to the next.
ReconcileOutcome reconcile_install_state(Env& env, std::int64_t game_id) {
    auto entry = find_installed_patch(env, game_id);
    auto record = load_install_record(env, game_id);
    if (!entry && !record)
        return ReconcileOutcome::Unchanged;
    if (entry && !record) {
        remove_installed_patch(env, game_id);
        return ReconcileOutcome::Dropped;
    }
    if (entry && record) {
        // The record and the entry each name a main_root, and both must still be folders.
        if (is_folder(record->header.main_root) && is_folder(entry->main_root))
            return ReconcileOutcome::Unchanged;
        remove_installed_patch(env, game_id);
        return ReconcileOutcome::Dropped;
    }
    // An install that crashed before its registry step is rolled back at start-up, not adopted.
    if (!install_record_complete(env, game_id))
        return ReconcileOutcome::Unchanged;
    // Only what the record or the disk can supply is filled in. The title, cover image and package
    // version stay empty.
    InstalledPatch rebuilt;
    rebuilt.game_id = game_id;
    rebuilt.package_id = record->header.package_id;
    rebuilt.main_root = record->header.main_root;
    rebuilt.exe = largest_executable(record->header.main_root);
    rebuilt.mod_root = record->header.mod_root;
    // The time of the rebuild, not that of the install.
    rebuilt.installed_at = static_cast<std::int64_t>(unix_seconds_now());
    rebuilt.install_mode = "copy";
    rebuilt.file_count = record->entries.size();
    record_installed_patch(env, rebuilt);
    return ReconcileOutcome::Rebuilt;
}

OrderedJson installed_patches_json(Env& env) {
    // The list is filled under the lock, and the inner block releases it before the JSON answer is
    // built.
    std::vector<InstalledPatch> list;
    {
        std::lock_guard lock(registry_mutex());
        auto registry = load_registry(env);
        bool stale = false;
        for (auto it = registry.games.begin(); it != registry.games.end();) {
            if (!is_folder(it->second.main_root) || !is_file(it->second.exe)) {
                // erase returns the next element, so the iterator is advanced by hand only when
                // the entry stays.
                it = registry.games.erase(it);
                stale = true;
            } else {
                ++it;
            }
        }
        if (stale)
            discard(save_registry(env, registry), "best effort");
        // Reads the file again, so the answer shows what is stored there and not the map edited
        // above.
        for (auto& [key, entry] : load_registry(env).games)
            list.push_back(std::move(entry));
    }
    OrderedJson answer = OrderedJson::array();
    for (const auto& entry : list) {
        // An entry that cannot be serialized is left out of the answer, and the others are still
        // listed.
        if (auto object = serialize_installed_patch(entry))
            answer.push_back(std::move(*object));
    }
    return answer;
}

OrderedJson patch_status_json(Env& env, std::int64_t game_id) {
    // Runs before the lookup, so an entry dropped or rebuilt here already shows in the status
    // below.
    discard(reconcile_install_state(env, game_id), "its effect only");
    auto entry = find_installed_patch(env, game_id);
    OrderedJson out = OrderedJson::object();
    out["installed"] = entry.has_value();
    if (!entry) {
        // Both answers carry the same keys, so a reader need not test whether one is present.
        out["packageId"] = nullptr;
        out["packageVersion"] = nullptr;
        out["installedAt"] = nullptr;
        out["fileCount"] = 0;
        out["mainRoot"] = nullptr;
        out["missing"] = false;
        return out;
    }
    out["packageId"] = entry->package_id;
    out["packageVersion"] = entry->package_version;
    out["installedAt"] = entry->installed_at;
    out["fileCount"] = entry->file_count;
    out["mainRoot"] = utf8_lossy(entry->main_root.native());
    // Also looks at the exe, which reconciling does not check. A game whose folders remain but
    // whose exe is gone is thus reported as installed and missing at once.
    out["missing"] = !is_folder(entry->main_root) || !is_file(entry->exe);
    return out;
}

}  // namespace kestova
