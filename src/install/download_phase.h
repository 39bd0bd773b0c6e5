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
#include "vault/download.h"

namespace kestova {

class ReceivedBlobs;
class StageTrace;

inline constexpr std::size_t kDownloadPermits = 8;

// Told of each distinct blob of the package that is whole in the store: those found there at
// once, the others as each arrives and passes its check. Called from several threads at once.
using BlobReady = std::function<void(std::string_view name, BlobSource source)>;

// Why the package's files are not all in the store: a task that ended without its answer, or the
// earliest failed file in list order.
struct PackageDownloadError {
    enum class Kind { StoreCheckTaskFailed, DownloadTaskFailed, Blob };
    PackageDownloadError(Kind kind = Kind::DownloadTaskFailed) : kind(kind) {}
    PackageDownloadError(BlobDownloadError blob) : kind(Kind::Blob), blob(std::move(blob)) {}

    Kind kind;
    BlobDownloadError blob;  // Blob
};

// The Persian text for the user.
std::string package_download_text(const PackageDownloadError& error);

// Brings the package's store folder up to date: downloads the missing or damaged files (each
// distinct blob once, at most eight at a time, the dictionary first) into `received`, which names
// them after a flush. Fails once every download has ended.
Status<PackageDownloadError> download_package_files(const std::shared_ptr<ApiClient>& api,
                                                    std::int64_t package_id,
                                                    const std::vector<ManifestFile>& files,
                                                    const std::optional<ManifestFile>& dictionary,
                                                    ReceivedBlobs& received,
                                                    const BlobReady& ready = {});

// After the download succeeded and its blobs were named: the package's store folder pruned to
// the manifest's names (its failures passed over).
void prune_package_files(Env& env, std::int64_t package_id, const std::vector<ManifestFile>& files,
                         const std::optional<ManifestFile>& dictionary, const StageTrace& stages);

}  // namespace kestova
