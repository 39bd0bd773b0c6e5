#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "deploy/manifest_file.h"
#include "util/result.h"
#include "vault/layout.h"

namespace kestova {

class Env;

// Why the package's dictionary cannot be used.
enum class DictionaryError { Unavailable, Unpack, Invalid };

// The Persian text for the user.
std::string dictionary_error_text(DictionaryError error);

// The package's compression dictionary: none without a descriptor, else the unpacked and
// verified bytes. Read from the blob's file as `source` says; a digest mismatch deletes it.
Result<std::optional<std::string>, DictionaryError> load_package_dictionary(
    Env& env, std::int64_t package_id, const std::optional<ManifestFile>& descriptor,
    BlobSource source = BlobSource::Store);

}  // namespace kestova
