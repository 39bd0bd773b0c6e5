// Installs a generated package from the fake server on 127.0.0.1 and compares the time with
// one `curl --parallel --parallel-max 8` run over the same blobs followed by one `cp -r` into
// a copy of the game folder, in the same run.
//
//   install_bench [--files N] [--bytes TOTAL]     (defaults: 100 files, 64 MiB)
//   install_bench --files 1000 --bytes 1073741824 (the figure)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "api/api_client.h"
#include "base/event_sink.h"
#include "core/app_state.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "install/install_flow.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 100;
    std::uint64_t total = 64ull << 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--files")
            files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--bytes")
            total = std::strtoull(argv[i + 1], nullptr, 10);
    }
    char pattern[] = "/tmp/kestova-install-bench-XXXXXX";
    fs::path root = ::mkdtemp(pattern);
    ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
    ::setenv("HOME", (root / "data").c_str(), 1);

    fake::FakeServerOptions options;
    options.state_dir = root / "server";
    fake::FakeServer server(options);
    server.add_user({"bench@kestova.test", "secret", {}});
    if (!server.start()) {
        std::fprintf(stderr, "fake server did not start\n");
        return 1;
    }

    // A game folder whose files the package partly replaces (one in ten, by the case rule).
    fs::path game = root / "game";
    fs::create_directories(game / "data");
    std::ofstream(game / "Game.exe") << "MZ";
    std::mt19937_64 rng(7);
    fake::PackageSpec package_spec;
    package_spec.package_id = 1;
    std::uint64_t each = total / files;
    for (std::size_t i = 0; i < files; ++i) {
        std::string name = "file" + std::to_string(i) + ".pak";
        if (i % 10 == 0) {
            std::ofstream(game / "data" / name) << "original " << i;
            package_spec.files.push_back(
                {"main", "Data\\" + name, random_bytes(rng, each), "none", true});
        } else {
            package_spec.files.push_back({"main", "Data/sub" + std::to_string(i % 16) + "/" + name,
                                          random_bytes(rng, each)});
        }
    }
    auto manifest = fake::publish_package(server, 1, package_spec);
    server.set_install_config(1, fake::ready_install_config(game, "Game.exe"));
    fs::copy(game, root / "game-copy", fs::copy_options::recursive);

    HttpClientOptions http;
    http.user_agent = "KestovaLauncher/bench";
    http.extra_ca_file = server.ca_file();
    auto state = std::make_shared<AppState>();
    state->api = *ApiClient::create(server.url(), "bench", http);
    auto tokens = server.issue_tokens("bench@kestova.test");
    state->api->begin_session({tokens.access_token, tokens.refresh_token, "bench@kestova.test"});

    // Baseline: the same blobs with one curl run, then one cp -r.
    fs::create_directories(root / "curl");
    {
        std::ofstream config(root / "curl.cfg");
        for (const auto& file : manifest["files"]) {
            std::string name = file["blobName"];
            config << "url = \"" << server.url() << "/api/launcher/patch/blob/1/" << name << "\"\n"
                   << "output = \"" << (root / "curl" / name).string() << "\"\n";
        }
    }
    std::string curl =
        "curl --silent --no-progress-meter --fail --parallel --parallel-max 8 --cacert '" +
        server.ca_file().string() + "' -H 'Authorization: Bearer " + tokens.access_token +
        "' -K '" + (root / "curl.cfg").string() + "'";
    // Both runs start with no dirty pages left by the other, so neither pays for the other's
    // writeback.
    ::sync();
    auto baseline_start = std::chrono::steady_clock::now();
    int curl_status = run_shell(curl);
    double curl_seconds = seconds_since(baseline_start);
    int cp_status = run_shell("cp -r '" + (root / "curl").string() + "/.' '" +
                              (root / "game-copy").string() + "'");
    double baseline = seconds_since(baseline_start);
    if (curl_status != 0 || cp_status != 0) {
        std::fprintf(stderr, "baseline failed (curl %d, cp %d)\n", curl_status, cp_status);
        return 1;
    }

    fs::remove_all(root / "curl");
    fs::remove_all(root / "game-copy");
    ::sync();

    // When each stage began, for the breakdown.
    std::vector<std::pair<std::string, double>> stages;
    std::mutex stages_mutex;
    auto install_start = std::chrono::steady_clock::now();
    set_event_sink([&](std::string_view, const OrderedJson& payload) {
        std::lock_guard lock(stages_mutex);
        std::string stage = payload["stage"];
        if (stages.empty() || stages.back().first != stage)
            stages.emplace_back(stage, seconds_since(install_start));
    });
    InstallSettings settings;
    install_start = std::chrono::steady_clock::now();
    auto answer = run_patch_install(state, 1, settings);
    double install = seconds_since(install_start);
    if (!answer) {
        std::fprintf(stderr, "install failed: %s\n", answer.error().c_str());
        return 1;
    }

    set_event_sink({});
    double mib = static_cast<double>(each * files) / (1 << 20);
    std::printf("files %zu, %.1f MiB\n", files, mib);
    std::printf("curl --parallel-max 8 + cp -r: %.3f s (%.1f MiB/s)\n", baseline, mib / baseline);
    std::printf("  curl %.3f s, cp %.3f s\n", curl_seconds, baseline - curl_seconds);
    std::printf("install_patch:                 %.3f s (%.1f MiB/s)\n", install, mib / install);
    std::printf("ratio install / baseline:      %.2f (target at most 1.50)\n", install / baseline);
    for (std::size_t i = 0; i < stages.size(); ++i) {
        double end = i + 1 < stages.size() ? stages[i + 1].second : install;
        std::printf("  %-10s %.3f s\n", stages[i].first.c_str(), end - stages[i].second);
    }
    server.stop();
    fs::remove_all(root);
    return 0;
}
