#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deploy/manifest_file.h"
#include "util/result.h"
#include "vault/layout.h"

namespace kestova {

class ApiClient;

inline constexpr std::size_t kDownloadPermits = 8;

// Brings the package's store folder up to date: downloads the missing or damaged files (each
// distinct blob once, at most eight at a time), then prunes the folder to the manifest's names.
// Answers the blobs it downloaded (each checked against its name as it arrived); fails with the
// Persian text of the earliest failed file. The blobs are written unflushed: the install flushes
// the store with the game folders before its record says it is complete.
Result<CheckedBlobs, std::string> download_package_files(
    const std::shared_ptr<ApiClient>& api, std::int64_t package_id,
    const std::vector<ManifestFile>& files, const std::optional<ManifestFile>& dictionary);

}  // namespace kestova
