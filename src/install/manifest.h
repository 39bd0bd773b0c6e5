#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "deploy/manifest_file.h"
#include "util/json.h"

// The server's install configuration and patch manifest, read key by key, and the response
// cache through which the manifest is revalidated.
namespace kestova {

class Env;

struct ActivationPlan {
    std::string kind;
    std::string name;
    std::string display_name;
    std::optional<std::string> supported_version;
};

struct PatchManifest {
    std::optional<std::int64_t> package_id;  // none: missing or not a signed 64-bit integer
    std::string version;
    std::vector<ManifestFile> files;
    std::optional<ManifestFile> dictionary;
    bool script_package = false;  // installMode is exactly "script"
    std::optional<std::string> install_script;
    std::optional<ActivationPlan> activation;
};

struct InstallConfig {
    bool ready = false;  // status is exactly "ready"
    std::string title;
    std::optional<std::string> cover_image;
    std::optional<std::string> main_path;
    std::optional<std::string> expected_exe;
    std::optional<std::string> mod_path;
};

InstallConfig read_install_config(const Json& reply);

// A file entry's values as read, key by key; an entry once its four names are there.
struct ManifestFileFields {
    std::optional<std::string> target_root, rel_path, blob_name, sha256_plain, compression;
    std::uint64_t size_plain = 0, size_cipher = 0;
    bool is_overwrite = false;
    bool is_script_asset = false;

    static bool is_script_asset_role(std::string_view role) {
        return role == "script_asset" || role == "scriptAsset";
    }
    std::optional<ManifestFile> file() &&;
};

std::optional<ManifestFile> parse_manifest_file(const Json& value);
std::vector<ManifestFile> read_manifest_files(const Json& manifest);
std::optional<ManifestFile> parse_manifest_dictionary(const Json& manifest);
std::optional<std::string> parse_install_script(const Json& value);
std::optional<ActivationPlan> read_activation_plan(const Json& manifest);
PatchManifest read_patch_manifest(const Json& manifest);
// The rest of a manifest whose file list was read on its own.
PatchManifest read_patch_manifest(const Json& manifest, std::vector<ManifestFile> files);
// From the reply's text, as parse_json and read_patch_manifest would read it, without the tree
// of its file list (for many files, building that tree costs more than the fetch). None when the
// text is no JSON value, which its lexer also refuses for invalid UTF-8.
std::optional<PatchManifest> read_patch_manifest_text(std::string_view text);

// An entry of the response cache. The body is kept as its JSON text, read only when the server
// answers that it is still current: for many files, a tree of it would be several times the text.
struct CachedResponse {
    std::string etag;
    std::string text;  // the entry's whole text, or the body alone
    std::size_t body_begin = 0;
    std::size_t body_size = 0;

    std::string_view body() const { return std::string_view(text).substr(body_begin, body_size); }
};

inline constexpr std::uint64_t kMaxCachedResponseBytes = 33554432;

// vault/cache/{key}.json, the folder created; none for a key outside [A-Za-z0-9_-]{1,96}.
std::optional<std::filesystem::path> api_cache_path(Env& env, std::string_view key);
std::optional<CachedResponse> read_cached_response(Env& env, std::string_view key);
void delete_cached_response(Env& env, std::string_view key);

std::string manifest_cache_key(std::int64_t game_id);
std::string manifest_request_path(std::int64_t game_id);

// The conditional GET of the manifest, read; a 304 answers the cached body. Does not renew the
// session itself.
Result<PatchManifest, ApiError> fetch_manifest(ApiClient& client, std::string_view path,
                                               std::string_view cache_key,
                                               const std::optional<CachedResponse>& cached);

}  // namespace kestova
