#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vault/layout.h"

namespace kestova {

// Deletes ".part" files and blob-shaped names not in `keep` from the package's folder; every
// other name stays. Answers how many files were deleted. The names are views, so a package's
// whole list is not copied to be kept.
Result<std::uint64_t, VaultError> prune_vault(Env& env, std::int64_t package_id,
                                              std::vector<std::string_view> keep);

// Deletes the ".part" files of every package folder: at start-up no download runs, so each is
// the remains of one that was cut short. Answers how many went.
std::uint64_t remove_part_files(Env& env);

}  // namespace kestova
