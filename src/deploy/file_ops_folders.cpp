/*
 * Makes a private folder in two steps, passing only the requested path, not parents created on the
 * way, to harden_path.
 */
#include "base/data_root.h"
#include "deploy/file_ops.h"
#include "util/try.h"

namespace kestova::fileops {

Status<IoError> make_private_folders(const std::filesystem::path& path) {
    TRY(make_owner_only_folders(path));
    if (auto hardened = harden_path(path, true); !hardened)
        report_acl_failure(path, hardened.error());
    return {};
}

}  // namespace kestova::fileops
