#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vault/layout.h"

namespace kestova {

// Deletes ".part" files and blob-shaped names not in `keep` from the package's folder; every
// other name stays. Answers how many files were deleted.
Result<std::uint64_t, VaultError> prune_vault(std::int64_t package_id,
                                              const std::vector<std::string>& keep);

// Deletes the ".part" files of every package folder: at start-up no download runs, so each is
// the remains of one that was cut short. Answers how many went.
std::uint64_t remove_part_files();

}  // namespace kestova
