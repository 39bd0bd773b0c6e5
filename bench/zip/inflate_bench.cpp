// Our deflate64 inflater on an archive written by 7-Zip, beside zlib's inflate on the same data
// compressed with deflate, in one run.
// usage: zip_inflate_bench [--size-mb N] [--rounds N] [--input FILE]   (7z must be on PATH)
// --input takes the data from FILE (its first N MB) in place of generated text.
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/zip/inflate.h"
#include "deploy/zip/zip_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Text-like data with numbers and some short binary stretches, compressing about 3:1.
std::string make_data(std::size_t size) {
    std::mt19937_64 rng(2024);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        const int length = 2 + static_cast<int>(rng() % 9);
        for (int j = 0; j < length; ++j) {
            word.push_back(static_cast<char>('a' + rng() % 26));
        }
        words.push_back(word);
    }
    std::string data;
    data.reserve(size + 64);
    while (data.size() < size) {
        const std::uint64_t r = rng();
        if (r % 97 == 0) {
            for (int i = 0; i < 40; ++i) {
                data.push_back(static_cast<char>(rng()));
            }
        } else if (r % 13 == 0) {
            data += std::to_string(rng() % 100000);
            data.push_back(r % 2 ? '\n' : ' ');
        } else {
            // Skewed towards the first words, as in natural text.
            const std::size_t pick = (rng() % 4000) * (rng() % 4000) / 4000;
            data += words[pick];
            data.push_back(' ');
        }
    }
    data.resize(size);
    return data;
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string zlib_raw_deflate(const std::string& data) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Seconds to decode, output discarded chunk by chunk; the decoded size is checked.
double time_ours(const std::uint8_t* data, std::size_t size, std::size_t expected) {
    const auto start = Clock::now();
    kestova::Inflater inflater(std::span(data, size), kestova::DeflateVariant::Deflate64);
    std::size_t total = 0;
    for (;;) {
        auto chunk = inflater.next();
        if (!chunk) {
            std::fprintf(stderr, "inflate failed: %s\n", chunk.error().text().c_str());
            std::exit(1);
        }
        if (chunk->empty()) {
            break;
        }
        total += chunk->size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (total != expected) {
        std::fprintf(stderr, "inflate gave %zu bytes, expected %zu\n", total, expected);
        std::exit(1);
    }
    return seconds;
}

double time_zlib(const std::string& compressed, std::size_t expected) {
    std::vector<unsigned char> out(1 << 20);
    const auto start = Clock::now();
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.avail_in = static_cast<uInt>(compressed.size());
    std::size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&s, Z_NO_FLUSH);
        total += out.size() - s.avail_out;
    }
    inflateEnd(&s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != Z_STREAM_END || total != expected) {
        std::fprintf(stderr, "zlib inflate failed\n");
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size_mb = 8;
    int rounds = 3;
    std::string input;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--size-mb") {
            size_mb = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (flag == "--input") {
            input = argv[i + 1];
        } else if (flag == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    std::string data;
    if (input.empty()) {
        data = make_data(size_mb * 1000 * 1000);
    } else {
        data = read_whole(input).substr(0, size_mb * 1000 * 1000);
    }

    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestova-zip-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "data.bin", std::ios::binary) << data;
    const std::string command =
        "cd '" + dir.string() + "' && 7z a -tzip -mm=Deflate64 bench.zip data.bin >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "7z failed (is p7zip-full installed?)\n");
        return 1;
    }
    const std::string archive_bytes = read_whole(dir / "bench.zip");
    std::filesystem::remove_all(dir);

    auto archive = kestova::ZipArchive::open(archive_bytes);
    if (!archive || archive->member_count() != 1) {
        std::fprintf(stderr, "unexpected archive\n");
        return 1;
    }
    const kestova::ZipMember& member = archive->member(0);
    const std::size_t data_at =
        member.local_header_offset + 30 +
        (static_cast<unsigned char>(archive_bytes[member.local_header_offset + 26]) |
         static_cast<unsigned char>(archive_bytes[member.local_header_offset + 27]) << 8) +
        (static_cast<unsigned char>(archive_bytes[member.local_header_offset + 28]) |
         static_cast<unsigned char>(archive_bytes[member.local_header_offset + 29]) << 8);
    const auto* deflate64 = reinterpret_cast<const std::uint8_t*>(archive_bytes.data()) + data_at;
    const std::string deflate = zlib_raw_deflate(data);

    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < rounds; ++round) {
        ours = std::min(ours, time_ours(deflate64, member.compressed_size, data.size()));
        theirs = std::min(theirs, time_zlib(deflate, data.size()));
    }
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("data: %.1f MB; deflate64 (7-Zip) %.1f MB, deflate (zlib -6) %.1f MB\n", mb,
                member.compressed_size / 1e6, deflate.size() / 1e6);
    std::printf("deflate64 inflater: %.1f MB/s\n", mb / ours);
    std::printf("zlib inflate:       %.1f MB/s\n", mb / theirs);
    std::printf("ratio (ours / zlib): %.2f\n", theirs / ours);
    return 0;
}
