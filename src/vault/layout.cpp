/*
 * Turns package ids and blob names into paths under the vault and puts VaultError into words. The
 * folder functions build on each other, from data folder to vault to package, and create what they
 * answer, so a lookup through them can also write to the disk. The variants ending in _in just
 * join a name onto a folder the caller already has. A name passes is_blob_name before it becomes a
 * path, except in waiting_blob_path_in, which leaves that to its caller.
 */
#include "vault/layout.h"

#include <system_error>

#include "base/data_root.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {

namespace fs = std::filesystem;

std::string VaultError::text() const {
    switch (kind) {
        case Kind::Unavailable:
            return "vault storage unavailable";
        case Kind::Io:
            return "io error: " + io.text();
        case Kind::InvalidBlobName:
            return "invalid blob name";
        case Kind::IntegrityFailed:
            return "integrity check failed for " + blob;
    }
    return {};
}

// Capitals are refused, so a digest has a single spelling, and no dot or slash gets through that
// could lead a joined path out of its folder.
bool is_blob_name(std::string_view name) {
    if (name.size() != 64) {
        return false;
    }
    for (char c : name) {
        bool digit = c >= '0' && c <= '9';
        bool lower_hex = c >= 'a' && c <= 'f';
        if (!digit && !lower_hex) {
            return false;
        }
    }
    return true;
}

Result<fs::path, VaultError> vault_dir(Env& env) {
    auto folder = data_folder(env);
    if (!folder) {
        return fail(VaultError::unavailable());
    }
    fs::path vault = *folder / "vault";
    // create_private_folder reports a failed owner-only rule itself and goes on.
    TRY(create_private_folder(env, vault));
    return vault;
}

Result<fs::path, VaultError> package_dir(Env& env, std::int64_t package_id) {
    auto vault = TRY(vault_dir(env));
    // Negative ids work too: -3 becomes "pkg--3", a name that walk_vault accepts.
    fs::path folder = vault / ("pkg-" + std::to_string(package_id));
    // Owner-only like the vault: Linux has no inherited access lists.
    TRY(create_private_folder(env, folder));
    return folder;
}

Result<fs::path, VaultError> blob_path(Env& env, std::int64_t package_id, std::string_view name) {
    if (!is_blob_name(name)) {
        return fail(VaultError::invalid_blob_name());
    }
    auto folder = TRY(package_dir(env, package_id));
    return folder / std::string(name);
}

Result<fs::path, VaultError> blob_path_in(const fs::path& package_folder, std::string_view name) {
    if (!is_blob_name(name)) {
        return fail(VaultError::invalid_blob_name());
    }
    return package_folder / std::string(name);
}

fs::path waiting_blob_path_in(const fs::path& package_folder, std::string_view name) {
    return package_folder / (std::string(name) + ".part");
}

Result<fs::path, VaultError> blob_file_in(const fs::path& package_folder, std::string_view name,
                                          BlobSource source) {
    // Run for either source, because waiting_blob_path_in does not check the name.
    auto named = TRY(blob_path_in(package_folder, name));
    if (source == BlobSource::Received)
        return waiting_blob_path_in(package_folder, name);
    return named;
}

void discard_blob(Env& env, std::int64_t package_id, std::string_view name) {
    auto path = blob_path(env, package_id, name);
    if (!path) {
        return;
    }
    discard(env.remove_file(*path), "best effort");
}

}  // namespace kestova
