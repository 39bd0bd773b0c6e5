// Full deployment (backups, journal, digest checks) beside `cp` of the same files followed by
// `sync`, plus `openssl dgst -sha256` over them, on a warm page cache.
//
//   deploy_bench [--files N] [--mib M] [--dir FOLDER]
//
// The package holds N files of M MiB in all; half of them replace files already in the game
// folder, half are new.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/rollback.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int shell(const std::string& command) {
    return std::system(command.c_str());
}

// Reads every file below `folder` so both runs start from a warm page cache.
void warm(const fs::path& folder) {
    shell("find '" + folder.string() + "' -type f -exec cat {} + > /dev/null");
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 200;
    std::size_t mib = 64;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files"))
            files = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--mib"))
            mib = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--dir"))
            base = argv[i + 1];
    }
    std::string pattern = (base / "kestova-deploy-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    fs::path game = root / "game";
    const std::size_t size = std::max<std::size_t>(1, mib * 1024 * 1024 / files);
    std::printf("deploy_bench: %zu files, %zu bytes each, %.1f MiB, in %s\n", files, size,
                static_cast<double>(files * size) / 1048576.0, root.c_str());

    std::mt19937_64 random(42);
    std::vector<ManifestFile> plan;
    std::string content(size, '\0');
    fs::path blobs;
    for (std::size_t i = 0; i < files; ++i) {
        for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
            std::uint64_t v = random();
            std::memcpy(content.data() + k, &v, 8);
        }
        std::string digest = sha256_hex(content);
        auto blob = blob_path(7, digest);
        if (!blob)
            return 1;
        blobs = blob->parent_path();
        write_bytes(*blob, content);
        std::string rel =
            "Data/pack" + std::to_string(i % 16) + "/file" + std::to_string(i) + ".bin";
        bool replaces = i % 2 == 0;
        if (replaces)
            write_bytes(game / rel, std::string(size, 'o'));
        plan.push_back(ManifestFile{"main", rel, digest, digest, "none", size, size, replaces});
    }

    // Baseline: cp of the same files, sync, then their digests.
    fs::path copy = root / "copy";
    shell("sync");
    warm(blobs);
    auto start = std::chrono::steady_clock::now();
    shell("cp -r '" + blobs.string() + "' '" + copy.string() + "' && sync");
    double cp_sync = seconds_since(start);
    start = std::chrono::steady_clock::now();
    shell("find '" + blobs.string() + "' -type f -exec openssl dgst -sha256 {} + > /dev/null");
    double digests = seconds_since(start);
    fs::remove_all(copy);

    // The deployment.
    shell("sync");
    warm(blobs);
    warm(game);
    Journal journal;
    journal.session_id = "install-1";
    journal.game_id = 1;
    journal.package_id = 7;
    journal.main_root = game;
    journal.restore_on_exit = true;
    journal.persistent = true;
    start = std::chrono::steady_clock::now();
    auto outcome = deploy_package(journal, plan, std::nullopt, DeployProgressFn{});
    double deploy = seconds_since(start);
    if (!outcome) {
        std::printf("deployment failed: %s\n", outcome.error().text().c_str());
        return 1;
    }
    start = std::chrono::steady_clock::now();
    RestoreReport report = roll_back_journal(journal);
    double rollback = seconds_since(start);

    double baseline = cp_sync + digests;
    std::printf("baseline cp+sync     %8.3f s\n", cp_sync);
    std::printf("baseline openssl     %8.3f s\n", digests);
    std::printf("baseline total       %8.3f s\n", baseline);
    std::printf("deployment           %8.3f s  (%llu placed)\n", deploy,
                static_cast<unsigned long long>(outcome->placed));
    std::printf("rollback             %8.3f s  (%llu restored, %llu removed)\n", rollback,
                static_cast<unsigned long long>(report.restored),
                static_cast<unsigned long long>(report.removed));
    std::printf("ratio deploy/baseline %7.2f (target at most 1.50)\n", deploy / baseline);
    fs::remove_all(root);
    return 0;
}
