#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deploy/manifest_file.h"
#include "deploy/steps.h"
#include "util/result.h"

namespace kestova {

class ApiClient;

inline constexpr std::size_t kDownloadPermits = 8;

// Told of each distinct blob of the package that is whole in the store: those found there at
// once, the others as each arrives and passes its check. Called from several threads at once.
using BlobReady = std::function<void(const std::string& name, BlobSource source)>;

// Brings the package's store folder up to date: downloads the missing or damaged files (each
// distinct blob once, at most eight at a time, the dictionary first), then prunes the folder to
// the manifest's names. Fails with the Persian text of the earliest failed file in list order,
// once every download has ended.
Status<std::string> download_package_files(const std::shared_ptr<ApiClient>& api,
                                           std::int64_t package_id,
                                           const std::vector<ManifestFile>& files,
                                           const std::optional<ManifestFile>& dictionary,
                                           const BlobReady& ready = {});

}  // namespace kestova
