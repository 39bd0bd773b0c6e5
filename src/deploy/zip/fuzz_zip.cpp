// libFuzzer entry: the first byte picks the inflater (deflate or deflate64) or the archive
// reader; the rest is the input. Every member is read to its end.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "deploy/zip/inflate.h"
#include "deploy/zip/member_path.h"
#include "deploy/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestova;
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t kMaxOutput = 8u << 20;
    switch (data[0] % 3) {
        case 0:
            (void)inflate_all(input, DeflateVariant::Deflate, kMaxOutput);
            return 0;
        case 1:
            (void)inflate_all(input, DeflateVariant::Deflate64, kMaxOutput);
            return 0;
        default:
            break;
    }
    auto archive = ZipArchive::open(input);
    if (!archive) {
        return 0;
    }
    std::vector<char> buffer(8192);
    for (std::uint64_t i = 0; i < archive->member_count() && i < 64; ++i) {
        (void)safe_member_path(archive->member(i).name);
        auto reader = archive->open_member(i);
        if (!reader) {
            continue;
        }
        std::size_t total = 0;
        for (;;) {
            auto count = reader->read(buffer.data(), buffer.size());
            if (!count || *count == 0 || (total += *count) > kMaxOutput) {
                break;
            }
        }
    }
    return 0;
}
