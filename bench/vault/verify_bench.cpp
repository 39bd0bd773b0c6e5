// Verifies a generated store of many blobs and compares the hashing throughput with
// `openssl dgst -sha256` over the same files, page cache warm for both, and with the raw rate of
// `openssl speed -evp sha256` at 64 KiB blocks (one thread; verification uses up to eight
// workers). Runs three times.
//
//   vault_verify_bench [--blobs N] [--size BYTES] [--runs R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/diag.h"
#include "platform/env.h"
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
        // The last, partial read fails but still has a count, so the loop goes on once more and
        // then stops at zero: a 1.5 MiB file takes reads of 1 MiB, 0.5 MiB and 0 bytes.
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        }
    }
}

// Compared by eye with the ratio to the raw rate, where higher is better; the exit status does not
// depend on it.
constexpr double kBar = 0.9;

// The raw SHA-256 rate of this machine in MB/s (openssl speed, 64 KiB blocks); 0 when unknown.
double raw_rate() {
    FILE* pipe = ::popen("openssl speed -seconds 2 -evp sha256 -bytes 65536 2>/dev/null", "r");
    if (!pipe)
        return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        double thousands = 0;
        // openssl prints thousands of bytes per second, so 1500000.00k becomes 1500 MB/s. Lines of
        // another form do not match and leave the rate as it was.
        if (std::sscanf(line, "sha256 %lfk", &thousands) == 1)
            rate = thousands / 1000.0;
    }
    ::pclose(pipe);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t blobs = 2000;
    std::size_t size = 256 * 1024;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        // At least one run, because the summary reads the first element of the sorted ratios.
        if (flag == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
        if (flag == "--blobs")
            blobs = std::stoul(argv[i + 1]);
        if (flag == "--size")
            size = std::stoul(argv[i + 1]);
    }

    // mkdtemp fills in the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "kestova-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    Env data_env(root);
    fs::path package = root / "Kestova/vault/pkg-1";
    fs::create_directories(package);

    std::mt19937_64 random(42);
    std::vector<fs::path> files;
    std::uint64_t total = 0;
    std::string bytes;
    for (std::size_t i = 0; i < blobs; ++i) {
        // Sizes run from half of --size to just under one and a half times it: 131,072 to 393,215
        // bytes for the default 262,144, so the mean is close to the size asked.
        bytes.resize(size / 2 + random() % size);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        // The name is the hash of the content, which is what makes the blob sound. A name that did
        // not match would make the blob damaged, and the count of kept files below could fail.
        fs::path path = package / sha256_hex(bytes);
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        files.push_back(path);
        total += bytes.size();
    }
    double megabytes = static_cast<double>(total) / 1e6;

    fs::path list = root / "files.txt";
    {
        // The inner block closes the stream, so the list is complete on disk before xargs reads
        // it.
        std::ofstream out(list);
        for (const auto& file : files)
            out << file.string() << '\n';
    }
    std::printf("blobs: %zu, %.1f MB\n", blobs, megabytes);
    std::vector<double> to_dgst;
    std::vector<double> to_raw;
    DiagLog log;
    for (int r = 0; r < runs; ++r) {
        warm(files);
        auto start = std::chrono::steady_clock::now();
        (void)verify_vault(data_env, VerifyMode::Force, {}, {}, 1'700'000'000, log);
        double ours = seconds_since(start);
        // A sound blob discarded would make the figure a deletion's, not a verification's.
        std::size_t kept = std::count_if(files.begin(), files.end(),
                                         [](const fs::path& file) { return fs::exists(file); });
        if (kept != files.size()) {
            std::fprintf(stderr, "verification discarded %zu sound blobs\n", files.size() - kept);
            return 1;
        }

        // Warmed again so that openssl starts from the same cache state as verify_vault did.
        warm(files);
        // A list too long for one command line is split by xargs over several openssl processes,
        // whose start-up is part of the time.
        std::string command = "xargs -a '" + list.string() + "' openssl dgst -sha256 > /dev/null";
        start = std::chrono::steady_clock::now();
        int rc = std::system(command.c_str());
        double theirs = seconds_since(start);
        double raw = raw_rate();

        std::printf(
            "run %d: verify_vault %.3f s, %.1f MB/s; openssl dgst %.3f s, %.1f MB/s%s; "
            "openssl speed %.1f MB/s\n",
            r + 1, ours, megabytes / ours, theirs, megabytes / theirs, rc == 0 ? "" : " (failed)",
            raw);
        // Both sides hash the same bytes, so the inverted times are the speed ratio: 2.0 s for
        // openssl and 1.0 s here give 2.00, twice as fast.
        to_dgst.push_back(theirs / ours);
        // 500 MB in 0.25 s is 2000 MB/s; over a raw rate of 1600 that is 1.25. Runs with an
        // unknown rate are left out, so this list can be shorter or empty.
        if (raw > 0)
            to_raw.push_back(megabytes / ours / raw);
    }
    std::sort(to_dgst.begin(), to_dgst.end());
    std::sort(to_raw.begin(), to_raw.end());
    std::printf("speed ratio ours/openssl dgst: min %.2f median %.2f\n", to_dgst.front(),
                to_dgst[to_dgst.size() / 2]);
    if (!to_raw.empty()) {
        std::printf(
            "speed ratio ours/raw rate: min %.2f median %.2f (bar: at least %.1f; "
            "verification hashes on up to 8 workers, openssl speed on one thread)\n",
            to_raw.front(), to_raw[to_raw.size() / 2], kBar);
    }
    fs::remove_all(root);
    return 0;
}
