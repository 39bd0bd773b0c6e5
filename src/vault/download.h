#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"
#include "vault/layout.h"

namespace kestova {

class ApiClient;
struct DownloadProgress;
namespace runtime {
class Semaphore;
}

// What the store needs of one manifest entry.
struct BlobEntry {
    std::string blob_name;
    std::uint64_t size_cipher = 0;
};

// Positions (in list order) of the entries whose blob is absent or has another size.
std::vector<std::size_t> missing_blobs(std::int64_t package_id,
                                       const std::vector<BlobEntry>& entries);

inline constexpr std::uint64_t kMaxBlobBytes = 1073741824;

// Fetches one blob into vault/pkg-{id}/{name} through "{name}.part", which receives the body as it
// arrives (hashed on the way; never held whole in memory); kept only when its SHA-256 equals its
// name. Written unflushed (a crash before a later flush of the store may leave a blob short or
// empty, which the size check fetches again and placement's digest check refuses). Holds one
// permit of `slots` for its whole run. Fails with the Persian text for the user; nothing is left
// under the blob's name (nor a ".part" file) after a failure.
// `package_folder` is package_dir(package_id) when the caller has it (empty: found here).
Status<std::string> download_blob(const std::shared_ptr<ApiClient>& api,
                                  const std::shared_ptr<runtime::Semaphore>& slots,
                                  const std::shared_ptr<DownloadProgress>& progress,
                                  std::int64_t package_id, const std::string& name,
                                  const std::filesystem::path& package_folder = {});

}  // namespace kestova
