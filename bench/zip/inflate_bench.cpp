// Our inflater beside zlib's on the same deflate stream, both written by 7-Zip from the same
// data, and our inflater on 7-Zip's deflate64 stream of that data. Every output is compared
// with the data byte for byte; each decoder runs --rounds times and the ratio's minimum and
// median are printed.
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

#include "bench_data.h"
#include "deploy/zip/inflate.h"
#include "deploy/zip/zip_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// The whole file is held in memory, and a path that cannot be opened gives an empty string.
std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The raw stream of the one member of a zip archive written by 7-Zip.
std::string_view member_stream(const std::string& archive_bytes) {
    auto archive = kestova::ZipArchive::open(archive_bytes);
    if (!archive || archive->member_count() != 1) {
        std::fprintf(stderr, "unexpected archive\n");
        std::exit(1);
    }
    const kestova::ZipMember& member = archive->member(0);
    // Zip stores its 16-bit fields low byte first: the bytes 0x2C 0x01 read as 44 + 256 = 300. The
    // casts keep bytes of 0x80 and above from turning negative.
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive_bytes[at]) |
                                        static_cast<unsigned char>(archive_bytes[at + 1]) << 8);
    };
    const std::size_t local = member.local_header_offset;
    // The local header is 30 fixed bytes, then the name and the extra field, whose lengths sit at
    // offsets 26 and 28. With the header at 0, the name data.bin (8 bytes) and no extra field, the
    // stream starts at 38.
    const std::size_t data_at = local + 30 + u16(local + 26) + u16(local + 28);
    // The result is a view into archive_bytes, so the caller must keep that string alive while
    // decoding.
    return std::string_view(archive_bytes).substr(data_at, member.compressed_size);
}

void expect_same(const std::string& output, const std::string& data, const char* who) {
    if (output != data) {
        std::fprintf(stderr, "%s gave other bytes than the data\n", who);
        std::exit(1);
    }
}

// Seconds to decode into one buffer; the output is checked against the data afterwards.
double time_ours(std::string_view stream, kestova::DeflateVariant variant,
                 const std::string& data) {
    std::string output;
    // Reserving the full size before the clock starts keeps buffer growth out of the measured
    // time.
    output.reserve(data.size());
    const auto start = Clock::now();
    kestova::Inflater inflater(
        std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()), variant);
    for (;;) {
        auto chunk = inflater.next();
        if (!chunk) {
            std::fprintf(stderr, "inflate failed: %s\n", chunk.error().text().c_str());
            std::exit(1);
        }
        // An empty chunk marks the end of the stream; a failure was already handled above.
        if (chunk->empty()) {
            break;
        }
        output.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    expect_same(output, data, "our inflater");
    return seconds;
}

double time_zlib(std::string_view stream, const std::string& data) {
    std::string output;
    output.reserve(data.size());
    // Output passes through this 1 MiB buffer and is then appended, so zlib's time includes a copy
    // into the string just as ours does.
    std::vector<unsigned char> out(1 << 20);
    const auto start = Clock::now();
    z_stream s{};
    // Negative window bits tell zlib to expect a raw deflate stream without header or checksum,
    // which is how a zip member is stored; 15 allows the full 32 KB window.
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    s.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    // Any code but Z_OK leaves the loop. A stream that is cut short ends it too, since inflate
    // reports Z_BUF_ERROR once it can make no progress.
    while (rc == Z_OK) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&s, Z_NO_FLUSH);
        // The unfilled part of the buffer is subtracted, and the append comes before the loop
        // test, so the bytes delivered together with Z_STREAM_END are kept.
        output.append(reinterpret_cast<const char*>(out.data()), out.size() - s.avail_out);
    }
    inflateEnd(&s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != Z_STREAM_END) {
        std::fprintf(stderr, "zlib inflate failed\n");
        std::exit(1);
    }
    expect_same(output, data, "zlib");
    return seconds;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it picks the upper
// middle value: of 4 values, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size_mb = 8;
    int rounds = 3;
    std::string input;
    // Arguments are read in pairs: an unknown flag is skipped with its value, and a last flag
    // without a value is ignored.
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
        data = kestova::bench::text_like_data(size_mb * 1000 * 1000);
    } else {
        // A file shorter than the limit is used whole.
        data = read_whole(input).substr(0, size_mb * 1000 * 1000);
    }

    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestova-zip-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the data is on file before
    // 7z reads it.
    std::ofstream(dir / "data.bin", std::ios::binary) << data;
    // Each name serves both as 7-Zip's method switch and as the archive's file name, which the
    // reads below rely on.
    for (const char* method : {"Deflate", "Deflate64"}) {
        const std::string command = "cd '" + dir.string() + "' && 7z a -tzip -mm=" + method + " " +
                                    method + ".zip data.bin >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "7z failed (is p7zip-full installed?)\n");
            return 1;
        }
    }
    const std::string deflate_zip = read_whole(dir / "Deflate.zip");
    const std::string deflate64_zip = read_whole(dir / "Deflate64.zip");
    // Both archives are in memory by now, so the directory can go before the decoders run.
    std::filesystem::remove_all(dir);
    const std::string_view deflate = member_stream(deflate_zip);
    const std::string_view deflate64 = member_stream(deflate64_zip);

    std::vector<double> ours, theirs, ours64, ratios;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(time_ours(deflate, kestova::DeflateVariant::Deflate, data));
        theirs.push_back(time_zlib(deflate, data));
        ours64.push_back(time_ours(deflate64, kestova::DeflateVariant::Deflate64, data));
        // Time of zlib over our time within one round: 0.06 s against 0.04 s gives 1.5, so above 1
        // our inflater is faster. Pairing by round lets a slow spell of the machine weigh on both
        // sides.
        ratios.push_back(theirs.back() / ours.back());
    }
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf(
        "data: %.1f MB; 7-Zip deflate %.1f MB, 7-Zip deflate64 %.1f MB; outputs equal "
        "the data byte for byte\n",
        mb, deflate.size() / 1e6, deflate64.size() / 1e6);
    std::printf("deflate, our inflater:   %.1f MB/s (median of %d)\n", mb / median(ours), rounds);
    std::printf("deflate, zlib inflate:   %.1f MB/s\n", mb / median(theirs));
    std::printf("deflate64, our inflater: %.1f MB/s\n", mb / median(ours64));
    std::printf("speed ours / zlib on the same stream: min %.2f, median %.2f\n",
                *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    return 0;
}
