#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/json.h"
#include "util/result.h"

// The installed-patch registry: installed.dat under the product data folder, loaded whole,
// changed and saved whole again on every operation.
namespace kestova {

class Env;

struct InstalledPatch {
    std::int64_t game_id = 0;
    std::string title;
    std::optional<std::string> cover_image;
    std::int64_t package_id = 0;
    std::string package_version;
    std::filesystem::path main_root;
    std::filesystem::path exe;
    std::optional<std::filesystem::path> mod_root;
    std::int64_t installed_at = 0;
    std::string install_mode;
    std::uint64_t file_count = 0;

    bool operator==(const InstalledPatch&) const = default;
};

// Keys are the decimal text of the game id, ordered as text byte by byte ("12" before "7").
struct Registry {
    std::map<std::string, InstalledPatch> games;
};

enum class ReconcileOutcome : std::uint8_t { Unchanged = 0, Rebuilt = 1, Dropped = 2 };

// The failure of a save.
struct RegistryError {
    enum class Kind { NoDataFolder, Io, NotUnicode };
    Kind kind = Kind::Io;
    IoError io;
    RegistryError() = default;
    RegistryError(Kind kind, IoError io) : kind(kind), io(std::move(io)) {}
    // A file operation's failure is the save's, so that TRY passes it on as it is.
    RegistryError(IoError error) : kind(Kind::Io), io(std::move(error)) {}
    std::string text() const;
};

std::string registry_key(std::int64_t game_id);

// {data root}/Kestova/installed.dat; the product folder is created and made owner-only.
Result<std::filesystem::path, RegistryError> installed_dat_path(Env& env);

// Every failure reads as an empty registry.
Registry load_registry(Env& env);
Status<RegistryError> save_registry(Env& env, const Registry& registry);

// The strict reading of the registry text: none for anything that breaks its rules.
std::optional<Registry> parse_registry(std::string_view text);
// Keys in declared order; optional fields written as null. None when a path is not Unicode.
std::optional<OrderedJson> serialize_installed_patch(const InstalledPatch& entry);

// Held around every load-change-save cycle of installed.dat in this process.
std::mutex& registry_mutex();

std::optional<InstalledPatch> find_installed_patch(Env& env, std::int64_t game_id);
// Both save and ignore the result of the save.
void record_installed_patch(Env& env, const InstalledPatch& entry);
void remove_installed_patch(Env& env, std::int64_t game_id);
std::vector<InstalledPatch> list_installed_patches(Env& env);

// Squares the game's entry with its installation record. A record without the completion
// marker is an unfinished install: no entry is rebuilt from it.
ReconcileOutcome reconcile_install_state(Env& env, std::int64_t game_id);

// The `exe` of a rebuilt entry: the largest "*.exe" (any case) directly inside the folder, else
// the folder itself.
std::filesystem::path largest_executable(const std::filesystem::path& folder);

// Command bodies. `installed_patches` drops stale entries first (saving only when there were
// any); `patch_status` reconciles and answers the status object.
OrderedJson installed_patches_json(Env& env);
OrderedJson patch_status_json(Env& env, std::int64_t game_id);

}  // namespace kestova
