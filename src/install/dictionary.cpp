#include "install/dictionary.h"

#include "deploy/steps.h"
#include "install/texts.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova {

Result<std::optional<std::string>, std::string> load_package_dictionary(
    std::int64_t package_id, const std::optional<ManifestFile>& descriptor, BlobSource source) {
    if (!descriptor)
        return std::optional<std::string>{};
    auto folder = package_dir(package_id);
    if (!folder)
        return fail(std::string(kDictionaryUnavailableText));
    auto path = blob_file_in(*folder, descriptor->blob_name, source);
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
        discard(env().remove_file(*path), "best effort");
        return fail(std::string(kDictionaryInvalidText));
    }
    return std::optional<std::string>(std::move(plain).value());
}

}  // namespace kestova
