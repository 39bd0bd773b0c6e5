// Full deployment (backups, journal, digest checks, placed files flushed) beside `cp -r` of the
// same files plus `openssl dgst -sha256` over them. Both sides end with one syncfs of the target's
// file system (`sync -f`), on a warm page cache; each size runs three times.
//
//   deploy_bench [--files N] [--mib M] [--dir FOLDER] [--runs R]
//
// Without --files the sizes are 200 and 2,000 files. The package holds N files of M MiB in all;
// half of them replace files already in the game folder, half are new.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/stage_trace.h"
#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/rollback.h"
#include "platform/env.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

constexpr double kBar = 1.2;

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

struct Run {
    double baseline = 0;
    double deploy = 0;
    double ratio() const { return deploy / baseline; }
};

std::optional<Run> run_once(std::size_t files, std::size_t mib, const fs::path& base) {
    std::string pattern = (base / "kestova-deploy-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    Env data_env(root);
    ::setenv("HOME", root.c_str(), 1);
    fs::path game = root / "game";
    const std::size_t size = std::max<std::size_t>(1, mib * 1024 * 1024 / files);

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
        auto blob = blob_path(data_env, 7, digest);
        if (!blob)
            return std::nullopt;
        blobs = blob->parent_path();
        write_bytes(*blob, content);
        std::string rel =
            "Data/pack" + std::to_string(i % 16) + "/file" + std::to_string(i) + ".bin";
        bool replaces = i % 2 == 0;
        if (replaces)
            write_bytes(game / rel, std::string(size, 'o'));
        plan.push_back(ManifestFile{"main", rel, digest, digest, "none", size, size, replaces});
    }

    // Baseline: cp of the same files, their digests, one syncfs of the target's file system.
    fs::path copy = game.parent_path() / "copy";
    shell("sync");
    warm(blobs);
    auto start = std::chrono::steady_clock::now();
    shell("cp -r '" + blobs.string() + "' '" + copy.string() + "' && find '" + blobs.string() +
          "' -type f -exec openssl dgst -sha256 {} + > /dev/null && sync -f '" + copy.string() +
          "'");
    Run run;
    run.baseline = seconds_since(start);
    fs::remove_all(copy);

    // The deployment, its placed files flushed as before the completion marker.
    shell("sync");
    warm(blobs);
    warm(game);
    Journal journal;
    journal.env = &data_env;
    journal.header.session_id = "install-1";
    journal.header.game_id = 1;
    journal.header.package_id = 7;
    journal.header.main_root = game;
    journal.header.restore_on_exit = true;
    journal.header.persistent = true;
    start = std::chrono::steady_clock::now();
    auto outcome = deploy_package(journal, plan, std::nullopt, DeployProgressFn{}, StageTrace{});
    auto flushed = data_env.sync_file_systems({game});
    run.deploy = seconds_since(start);
    if (!outcome || !flushed) {
        std::printf("deployment failed: %s\n",
                    outcome ? flushed.error().text().c_str() : outcome.error().text().c_str());
        return std::nullopt;
    }
    (void)roll_back_journal(journal);
    fs::remove_all(root);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {200, 2000};
    std::size_t mib = 64;
    int runs = 3;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files"))
            sizes = {std::stoul(argv[i + 1])};
        if (!std::strcmp(argv[i], "--mib"))
            mib = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--dir"))
            base = argv[i + 1];
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::stoi(argv[i + 1]));
    }
    for (std::size_t files : sizes) {
        std::vector<double> ratios;
        for (int r = 0; r < runs; ++r) {
            auto run = run_once(files, mib, base);
            if (!run)
                return 1;
            std::printf(
                "deploy_bench: %zu files, %zu MiB: baseline %.3f s, deployment %.3f s, "
                "ratio %.2f\n",
                files, mib, run->baseline, run->deploy, run->ratio());
            ratios.push_back(run->ratio());
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("deploy_bench: %zu files: ratio min %.2f median %.2f (bar: at most %.1f)\n",
                    files, ratios.front(), ratios[ratios.size() / 2], kBar);
    }
    return 0;
}
