/*
 * Keeps a record of each file's size, modification time and digest between runs, as one JSON
 * document per package and main root. Loading turns the document into a map held by the cache,
 * callers look up and update entries in memory, and saving writes the map back only when it was
 * marked dirty. The record is expendable: a missing, oversized or malformed document yields an
 * empty cache, and a failed save is not reported. A path of "." means there is nowhere to store
 * it.
 */
#include "deploy/file_state.h"

#include <system_error>

#include "base/data_file.h"
#include "base/data_root.h"
#include "deploy/game_path.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/json.h"
#include "util/sha256.h"
#include "util/utf8.h"
#include "vault/layout.h"

namespace kestova {

namespace {

// About 150 bytes a file: room for a million files; anything larger is damaged.
constexpr std::uint64_t kMaxFileStateBytes = std::uint64_t{256} << 20;

}  // namespace

const FileState* FileStateCache::find(const std::string& key) const {
    auto it = files.find(key);
    return it == files.end() ? nullptr : &it->second;
}

// Only separators in the relative part are unified, so "/g" with "data\a.txt" and "/g" with
// "data/a.txt" both give "/g|data/a.txt". The root is taken as spelled, and letter case is kept in
// both parts.
std::string file_state_key(std::string_view target_root, std::string_view rel_path) {
    std::string key(target_root);
    key.push_back('|');
    for (char c : rel_path)
        key.push_back(c == '\\' ? '/' : c);
    return key;
}

// Links are followed, so the stamp describes the file a link leads to; a dangling link gives no
// stamp.
std::optional<FileStamp> file_stamp(Env& env, const std::filesystem::path& path) {
    auto status = env.entry_status(path, fileops::FollowLinks::Yes);
    if (!status)
        return std::nullopt;
    FileStamp stamp;
    stamp.size = status->size;
    // Integer division drops the last two digits: 5 s and 123456789 ns become 5123456700. A time
    // before 1970 would wrap around when cast to unsigned, so it leaves mtime at its default.
    if (status->modified_seconds >= 0) {
        // The last-write time keeps 100-nanosecond units, as the stored form does.
        stamp.mtime = static_cast<std::uint64_t>(status->modified_seconds) * 1000000000ull +
                      static_cast<std::uint64_t>(status->modified_nanoseconds / 100) * 100;
    }
    return stamp;
}

std::filesystem::path file_state_path(const Journal& journal) {
    Env& env = files_of(journal);
    auto vault = vault_dir(env);
    if (!vault)
        return ".";
    auto folder = *vault / "state";
    if (!create_private_folder(env, folder))
        return ".";
    // Lower-casing before hashing gives spellings of the root that differ only in case the same
    // document, although the keys inside it still keep their case.
    std::string root = lower_case(utf8_lossy(journal.header.main_root.native()));
    std::string name = "deploy-" + std::to_string(journal.header.package_id) + "-" +
                       sha256_hex(root).substr(0, 16) + ".json";
    return folder / name;
}

namespace {

// Accepts a non-negative integer whether the parser holds it as signed or unsigned; on a missing,
// negative, fractional or non-numeric value `out` stays untouched.
bool read_u64(const Json& object, const char* key, std::uint64_t& out) {
    auto it = object.find(key);
    if (it == object.end())
        return false;
    if (it->is_number_unsigned()) {
        out = it->get<std::uint64_t>();
        return true;
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(it->get<std::int64_t>());
        return true;
    }
    return false;
}

// All or nothing: one malformed entry rejects the whole document, so a partly read map never
// reaches the cache.
std::optional<std::unordered_map<std::string, FileState>> parse_document(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto files = parsed->find("files");
    if (files == parsed->end() || !files->is_object())
        return std::nullopt;
    std::unordered_map<std::string, FileState> map;
    for (auto it = files->begin(); it != files->end(); ++it) {
        const Json& value = it.value();
        if (!value.is_object())
            return std::nullopt;
        FileState state;
        if (!read_u64(value, "size", state.size) || !read_u64(value, "mtime", state.mtime)) {
            return std::nullopt;
        }
        auto sha = value.find("sha");
        if (sha == value.end() || !sha->is_string())
            return std::nullopt;
        state.sha = sha->get<std::string>();
        map.emplace(it.key(), std::move(state));
    }
    return map;
}

}  // namespace

FileStateCache load_file_states(const Journal& journal) {
    FileStateCache cache;
    // The cache keeps a bare pointer, so this Env must outlive it; saving, remembering and
    // forgetting all go through it.
    cache.env = &files_of(journal);
    cache.path = file_state_path(journal);
    if (cache.path == ".")
        return cache;
    auto bytes = read_data_file(cache.path, kMaxFileStateBytes);
    if (!bytes)
        return cache;
    if (auto map = parse_document(*bytes))
        cache.files = std::move(*map);
    return cache;
}

void save_file_states(FileStateCache& cache) {
    if (!cache.dirty || cache.path == ".")
        return;
    OrderedJson files = OrderedJson::object();
    for (const auto& [key, state] : cache.files) {
        OrderedJson entry = OrderedJson::object();
        entry["size"] = state.size;
        entry["mtime"] = state.mtime;
        entry["sha"] = state.sha;
        files[key] = std::move(entry);
    }
    OrderedJson document = OrderedJson::object();
    document["files"] = std::move(files);
    auto sibling = sibling_temp_path(cache.path, SiblingSuffix::JsonTmp);
    Env& env = *cache.env;
    // Nothing is flushed here, so a power cut may cost the record, which loading then treats as
    // empty if it no longer parses.
    auto written = env.write_file_unflushed(sibling, dump_compact(document), 0600);
    if (written && env.rename_replacing(sibling, cache.path)) {
        // Cleared only once the rename has succeeded, so after a failure the next save tries
        // again.
        cache.dirty = false;
        return;
    }
    discard(env.remove_file(sibling), "best effort");
}

// The stamp is taken now while the digest comes from the caller, so the file must not change
// between hashing and this call. When no stamp can be had, an older entry under the key stays.
void remember_file_state(FileStateCache& cache, const std::string& key,
                         const std::filesystem::path& path, const std::string& digest) {
    auto stamp = file_stamp(*cache.env, path);
    if (!stamp)
        return;
    FileState state{stamp->size, stamp->mtime, digest};
    auto it = cache.files.find(key);
    // An identical entry leaves the dirty flag alone, which spares a rewrite when nothing changed.
    if (it != cache.files.end() && it->second == state)
        return;
    cache.files[key] = std::move(state);
    cache.dirty = true;
}

void forget_file_states(FileStateCache& cache) {
    if (!cache.files.empty()) {
        cache.files.clear();
        cache.dirty = true;
    }
    // The stored document goes even when the map is already empty, since a document that failed to
    // load also leaves an empty map.
    if (cache.path != ".")
        discard(cache.env->remove_file(cache.path), "best effort");
}

}  // namespace kestova
