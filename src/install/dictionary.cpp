#include "install/dictionary.h"

#include "deploy/steps.h"
#include "install/texts.h"
#include "platform/env.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova {

Result<std::optional<std::string>, std::string> load_package_dictionary(
    std::int64_t package_id, const std::optional<ManifestFile>& descriptor) {
    if (!descriptor)
        return std::optional<std::string>{};
    auto path = blob_path(package_id, descriptor->blob_name);
    if (!path)
        return fail(std::string(kDictionaryUnavailableText));
    auto stored = env().read_file(*path);
    if (!stored)
        return fail(std::string(kDictionaryUnavailableText));
    // A dictionary cannot itself need a dictionary.
    if (descriptor->compression == "zstd")
        return fail(std::string(kDictionaryUnpackText));
    auto plain = decompress_content(*descriptor, std::move(stored).value(), std::nullopt);
    if (!plain)
        return fail(std::string(kDictionaryUnpackText));
    if (!descriptor->sha256_plain.empty() && sha256_hex(*plain) != descriptor->sha256_plain) {
        discard_blob(package_id, descriptor->blob_name);
        return fail(std::string(kDictionaryInvalidText));
    }
    return std::optional<std::string>(std::move(plain).value());
}

}  // namespace kestova
