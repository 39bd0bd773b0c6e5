#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "util/result.h"
#include "vault/layout.h"

namespace kestova {

struct DownloadProgress;
class ReceivedBlobs;
namespace runtime {
class Semaphore;
}

// What the store needs of one manifest entry; the name is a view of the manifest's.
struct BlobEntry {
    std::string_view blob_name;
    std::uint64_t size_cipher = 0;
};

// Positions (in list order) of the entries whose blob is absent or has another size.
std::vector<std::size_t> missing_blobs(Env& env, std::int64_t package_id,
                                       const std::vector<BlobEntry>& entries);

inline constexpr std::uint64_t kMaxBlobBytes = 1073741824;

// Why one blob was not fetched and kept: its request, or the store (a name that is no digest, a
// body that does not hash to it, a file that could not be written).
struct BlobDownloadError {
    enum class Kind { Request, Store };
    BlobDownloadError(ApiError api = {}) : kind(Kind::Request), api(std::move(api)) {}
    BlobDownloadError(VaultError store) : kind(Kind::Store), store(std::move(store)) {}

    Kind kind;
    ApiError api;      // Request
    VaultError store;  // Store
};

// The Persian text for the user.
std::string blob_download_text(const BlobDownloadError& error);

// Fetches one blob into "{name}.part" in the received blobs' package folder: the body is written
// as it arrives (hashed on the way; never held whole in memory) and kept only when its SHA-256
// equals its name, unflushed and unnamed, for `received` to name after a flush. Holds one permit
// of `slots` for its whole run. Nothing is left of the blob after a failure.
Status<BlobDownloadError> download_blob(const std::shared_ptr<ApiClient>& api,
                                        const std::shared_ptr<runtime::Semaphore>& slots,
                                        const std::shared_ptr<DownloadProgress>& progress,
                                        std::int64_t package_id, const std::string& name,
                                        ReceivedBlobs& received);

}  // namespace kestova
