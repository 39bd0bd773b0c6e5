/*
 * Looks a path up in the embedded asset table and decompresses its brotli stream into a string
 * allocated at the original size recorded in the entry.
 */
#include "shell/asset_loader.h"

#include <brotli/decode.h>

#include "shell/asset_table.h"

namespace kestova::shell {

Result<Asset, ShellError> load_asset(std::string_view path) {
    if (path.empty() || path == "/")
        path = "/index.html";
    const AssetEntry* entry = find_asset(path);
    if (entry == nullptr)
        return fail(ShellError{ShellError::Kind::NoAsset, std::string(path)});
    Asset asset{std::string(entry->mime), std::string(entry->original_size, '\0')};
    // Goes in as the buffer's capacity and comes out as the bytes written, so a stream shorter
    // than recorded counts as damaged.
    std::size_t size = asset.bytes.size();
    const auto result = BrotliDecoderDecompress(entry->size, entry->data, &size,
                                                reinterpret_cast<uint8_t*>(asset.bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->original_size) {
        return fail(ShellError{ShellError::Kind::DamagedAsset, std::string(path)});
    }
    return asset;
}

}  // namespace kestova::shell
