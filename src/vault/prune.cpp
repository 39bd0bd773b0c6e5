/*
 * Removes files the vault no longer needs, in two sweeps. prune_vault handles one package and has
 * judge weigh each name against the caller's list, while remove_part_files goes through the
 * folders of the whole vault and takes nothing but ".part" files. Both hold the store's exclusive
 * lock from listing to last removal, so a ReceivedBlobs, which holds the shared side, keeps them
 * waiting until it ends.
 */
#include "vault/prune.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/env.h"
#include "util/try.h"
#include "util/utf8.h"
#include "vault/store_lock.h"

namespace kestova {

namespace fs = std::filesystem;

namespace {

enum class PruneVerdict { Keep, Delete };

// `keep` sorted.
PruneVerdict judge(const std::string& name, const std::vector<std::string_view>& keep) {
    if (name.size() <= 4) {
        return PruneVerdict::Keep;
    }
    if (name.ends_with(".part")) {
        return PruneVerdict::Delete;
    }
    if (!is_blob_name(name)) {
        return PruneVerdict::Keep;
    }
    return std::binary_search(keep.begin(), keep.end(), std::string_view(name))
               ? PruneVerdict::Keep
               : PruneVerdict::Delete;
}

}  // namespace

Result<std::uint64_t, VaultError> prune_vault(Env& env, std::int64_t package_id,
                                              std::vector<std::string_view> keep) {
    auto folder = TRY(package_dir(env, package_id));
    // judge uses a binary search: in an unsorted list it could miss a kept name and have its blob
    // deleted.
    std::sort(keep.begin(), keep.end());

    PartFileRemoval exclusive(StoreLock::mutex());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    std::uint64_t deleted = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::string name = utf8_lossy(it->path().filename().native());
        if (judge(name, keep) == PruneVerdict::Keep) {
            continue;
        }
        // Removing a folder as a file fails: sub-folders are passed over.
        std::error_code remove_ec;
        // symlink_status looks at the link itself, so a link to a folder is removed like a file. A
        // failed removal is left out of the count and the sweep goes on.
        if (!fs::is_directory(it->symlink_status(remove_ec)) && env.remove_file(it->path()).ok()) {
            ++deleted;
        }
    }
    if (ec) {
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    return deleted;
}

std::uint64_t remove_part_files(Env& env) {
    auto vault = vault_dir(env);
    if (!vault)
        return 0;
    PartFileRemoval exclusive(StoreLock::mutex());
    std::uint64_t deleted = 0;
    std::error_code ec;
    for (fs::directory_iterator packages(*vault, ec), end; !ec && packages != end;
         packages.increment(ec)) {
        std::error_code type_ec;
        if (!packages->is_directory(type_ec) || packages->is_symlink(type_ec))
            continue;
        // Kept apart from ec, so a package folder that cannot be listed is passed over and the
        // others still get their turn.
        std::error_code list_ec;
        for (fs::directory_iterator it(packages->path(), list_ec); !list_ec && it != end;
             it.increment(list_ec)) {
            // is_regular_file follows links, so a link is ruled out separately and stays where it
            // is.
            if (it->path().filename().native().ends_with(".part") && it->is_regular_file(type_ec) &&
                !it->is_symlink(type_ec) && env.remove_file(it->path()).ok()) {
                ++deleted;
            }
        }
    }
    return deleted;
}

}  // namespace kestova
