// Verifies a generated store of many blobs and compares the hashing throughput with
// `openssl dgst -sha256` over the same files, page cache warm for both.
//
//   vault_verify_bench [--blobs N] [--size BYTES]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/sha256.h"
#include "vault/health.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void warm(const std::vector<fs::path>& files) {
    std::vector<char> buffer(1 << 20);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t blobs = 2000;
    std::size_t size = 256 * 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--blobs")
            blobs = std::stoul(argv[i + 1]);
        if (flag == "--size")
            size = std::stoul(argv[i + 1]);
    }

    std::string pattern = (fs::temp_directory_path() / "kestova-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    fs::path package = root / "Kestova/vault/pkg-1";
    fs::create_directories(package);

    std::mt19937_64 random(42);
    std::vector<fs::path> files;
    std::uint64_t total = 0;
    std::string bytes;
    for (std::size_t i = 0; i < blobs; ++i) {
        bytes.resize(size / 2 + random() % size);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        fs::path path = package / sha256_hex(bytes);
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        files.push_back(path);
        total += bytes.size();
    }
    double megabytes = static_cast<double>(total) / 1e6;

    warm(files);
    auto start = std::chrono::steady_clock::now();
    auto lines = verify_vault(VerifyMode::Force, {}, {}, 1'700'000'000);
    double ours = seconds_since(start);

    warm(files);
    fs::path list = root / "files.txt";
    {
        std::ofstream out(list);
        for (const auto& file : files)
            out << file.string() << '\n';
    }
    std::string command = "xargs -a '" + list.string() + "' openssl dgst -sha256 > /dev/null";
    start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double theirs = seconds_since(start);

    std::printf("blobs: %zu, %.1f MB\n", blobs, megabytes);
    std::printf("verify_vault:       %.3f s, %.1f MB/s (%s)\n", ours, megabytes / ours,
                lines.empty() ? "" : lines.back().c_str());
    std::printf("openssl dgst -sha256: %.3f s, %.1f MB/s%s\n", theirs, megabytes / theirs,
                rc == 0 ? "" : " (failed)");
    std::printf("speed ratio (ours / openssl): %.2f\n", theirs / ours);
    fs::remove_all(root);
    return 0;
}
