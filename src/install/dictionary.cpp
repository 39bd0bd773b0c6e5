#include "install/dictionary.h"

#include "deploy/steps.h"
#include "util/file_write.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova {

namespace {
constexpr const char* kUnavailableText =
    "دیکشنری فشرده‌سازی بسته در دسترس نیست.";
constexpr const char* kUnpackText =
    "دیکشنری فشرده‌سازی بسته قابل بازگشایی نبود.";
constexpr const char* kInvalidText =
    "دیکشنری فشرده‌سازی بسته معتبر نبود.";
}  // namespace

Result<std::optional<std::string>, std::string> load_package_dictionary(
    std::int64_t package_id, const std::optional<ManifestFile>& descriptor) {
    if (!descriptor)
        return std::optional<std::string>{};
    auto path = blob_path(package_id, descriptor->blob_name);
    if (!path)
        return fail(std::string(kUnavailableText));
    auto stored = read_file(*path);
    if (!stored)
        return fail(std::string(kUnavailableText));
    // A dictionary cannot itself need a dictionary.
    if (descriptor->compression == "zstd")
        return fail(std::string(kUnpackText));
    auto plain = decompress_content(*descriptor, std::move(stored).value(), std::nullopt);
    if (!plain)
        return fail(std::string(kUnpackText));
    if (!descriptor->sha256_plain.empty() && sha256_hex(*plain) != descriptor->sha256_plain) {
        discard_blob(package_id, descriptor->blob_name);
        return fail(std::string(kInvalidText));
    }
    return std::optional<std::string>(std::move(plain).value());
}

}  // namespace kestova
