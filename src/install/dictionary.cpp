/*
 * Turns the manifest's dictionary entry into plain bytes: the package's folder, then the blob's
 * file for the given source, then reading, unpacking and the digest check. The first step that
 * fails ends the load with one of three reasons, which dictionary_error_text turns into the user's
 * text. No descriptor is a success with no dictionary, not a failure.
 */
#include "install/dictionary.h"

#include "deploy/steps.h"
#include "install/texts.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova {

std::string dictionary_error_text(DictionaryError error) {
    switch (error) {
        case DictionaryError::Unavailable:
            return kDictionaryUnavailableText;
        case DictionaryError::Unpack:
            return kDictionaryUnpackText;
        case DictionaryError::Invalid:
            return kDictionaryInvalidText;
    }
    return kDictionaryUnavailableText;
}

Result<std::optional<std::string>, DictionaryError> load_package_dictionary(
    Env& env, std::int64_t package_id, const std::optional<ManifestFile>& descriptor,
    BlobSource source) {
    if (!descriptor)
        return std::optional<std::string>{};
    auto folder = package_dir(env, package_id);
    if (!folder)
        return fail(DictionaryError::Unavailable);
    auto path = blob_file_in(*folder, descriptor->blob_name, source);
    if (!path)
        return fail(DictionaryError::Unavailable);
    auto stored = env.read_file(*path);
    if (!stored)
        return fail(DictionaryError::Unavailable);
    // A dictionary cannot itself need a dictionary.
    if (descriptor->compression == "zstd")
        return fail(DictionaryError::Unpack);
    auto plain = decompress_content(*descriptor, std::move(stored).value(), std::nullopt);
    if (!plain)
        return fail(DictionaryError::Unpack);
    // An empty digest in the descriptor skips the comparison, and the unpacked bytes are accepted
    // as they are. On a mismatch the file goes, so a later run cannot read the same bad bytes.
    if (!descriptor->sha256_plain.empty() && sha256_hex(*plain) != descriptor->sha256_plain) {
        discard(env.remove_file(*path), "best effort");
        return fail(DictionaryError::Invalid);
    }
    return std::optional<std::string>(std::move(plain).value());
}

}  // namespace kestova
