#include "vault/layout.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/data_root.h"

namespace kestova {

std::string VaultError::text() const {
    switch (kind) {
        case Kind::Unavailable:
            return "vault storage unavailable";
        case Kind::Io:
            return "io error: " + io.text();
        case Kind::InvalidBlobName:
            return "invalid blob name";
        case Kind::IntegrityFailed:
            return "integrity check failed for " + name;
    }
    return {};
}

bool is_blob_name(std::string_view name) {
    if (name.size() != 64)
        return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Result<std::filesystem::path, VaultError> vault_dir() {
    auto folder = data_folder();
    if (!folder)
        return fail(VaultError::unavailable());
    auto vault = *folder / "vault";
    // create_private_folder prints the "[acl]" line itself when the rule cannot be applied.
    auto made = create_private_folder(vault);
    if (!made)
        return fail(VaultError::from_io(made.error()));
    return vault;
}

Result<std::filesystem::path, VaultError> package_dir(std::int64_t package_id) {
    auto vault = vault_dir();
    if (!vault)
        return fail(std::move(vault).error());
    auto folder = *vault / ("pkg-" + std::to_string(package_id));
    // Owner-only at creation: Linux has no inherited access rule.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(VaultError::from_io(IoError::last(folder.string())));
    }
    return folder;
}

Result<std::filesystem::path, VaultError> blob_path(std::int64_t package_id,
                                                    std::string_view name) {
    if (!is_blob_name(name))
        return fail(VaultError::invalid_blob_name());
    auto folder = package_dir(package_id);
    if (!folder)
        return fail(std::move(folder).error());
    return *folder / std::string(name);
}

void discard_blob(std::int64_t package_id, std::string_view name) {
    auto path = blob_path(package_id, name);
    if (!path)
        return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

}  // namespace kestova
