#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "deploy/manifest_file.h"
#include "util/result.h"
#include "vault/layout.h"

namespace kestova {

// The package's compression dictionary: none without a descriptor, else the unpacked and
// verified bytes, or the Persian text for the user. Read from the blob's file as `source` says; a
// digest mismatch deletes it.
Result<std::optional<std::string>, std::string> load_package_dictionary(
    std::int64_t package_id, const std::optional<ManifestFile>& descriptor,
    BlobSource source = BlobSource::Store);

}  // namespace kestova
