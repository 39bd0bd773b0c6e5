#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deploy/manifest_file.h"
#include "util/result.h"

namespace kestova {

class ApiClient;

inline constexpr std::size_t kDownloadPermits = 8;

// Brings the package's store folder up to date: downloads the missing or damaged files (each
// distinct blob once, at most eight at a time), then prunes the folder to the manifest's names.
// Fails with the Persian text of the earliest failed file.
Status<std::string> download_package_files(const std::shared_ptr<ApiClient>& api,
                                           std::int64_t package_id,
                                           const std::vector<ManifestFile>& files,
                                           const std::optional<ManifestFile>& dictionary);

}  // namespace kestova
