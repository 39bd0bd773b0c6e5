#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/manifest_file.h"
#include "deploy/steps.h"
#include "util/result.h"

namespace kestova {

class ApiClient;
class ReceivedBlobs;
class StageTrace;

inline constexpr std::size_t kDownloadPermits = 8;

// Told of each distinct blob of the package that is whole in the store: those found there at
// once, the others as each arrives and passes its check. Called from several threads at once.
using BlobReady = std::function<void(std::string_view name, BlobSource source)>;

// Brings the package's store folder up to date: downloads the missing or damaged files (each
// distinct blob once, at most eight at a time, the dictionary first) into `received`, which names
// them after a flush. Fails with the Persian text of the earliest failed file in list order, once
// every download has ended.
Status<std::string> download_package_files(const std::shared_ptr<ApiClient>& api,
                                           std::int64_t package_id,
                                           const std::vector<ManifestFile>& files,
                                           const std::optional<ManifestFile>& dictionary,
                                           ReceivedBlobs& received, const BlobReady& ready = {});

// After the download succeeded and its blobs were named: the package's store folder pruned to
// the manifest's names (its failures passed over).
void prune_package_files(Env& env, std::int64_t package_id, const std::vector<ManifestFile>& files,
                         const std::optional<ManifestFile>& dictionary, const StageTrace& stages);

}  // namespace kestova
