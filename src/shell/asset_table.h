#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The embedded web front end: a perfect-hash table from path ("/index.html") to the file's
// brotli-compressed bytes. Generated at build time by tools/asset_table.
namespace kestova::shell {

struct AssetEntry {
    std::string_view path;
    std::string_view mime;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t original_size;
};

// FNV-1a with a seed and a final mix (so the low bits depend on every bit); the generator picks
// the seed that leaves no two paths in one slot.
constexpr std::uint32_t asset_hash(std::uint32_t seed, std::string_view path) {
    std::uint32_t h = 2166136261u ^ seed;
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

const AssetEntry* find_asset(std::string_view path);
std::span<const AssetEntry> all_assets();

}  // namespace kestova::shell
