// Installs a generated package from the fake server on 127.0.0.1 and compares the time with
// one `curl --parallel --parallel-max 8` run over the same blobs from the same server followed
// by one `cp -r` into a copy of the game folder. Each run starts from an empty store and a fresh
// client; the ratio's minimum and median over the runs are printed beside the bar.
//
//   install_bench [--files N] [--bytes TOTAL] [--runs N] [--dir FOLDER]
//   (defaults: 100 files, 64 MiB, 3 runs, the system's temp folder)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "base/event_sink.h"
#include "contract/app_state.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "install/install_flow.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

constexpr double kBar = 1.3;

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

struct RunFigures {
    double baseline = 0;
    double curl = 0;
    double baseline_flush = 0;  // not in the ratio: syncfs of what curl and cp wrote
    double install = 0;
    std::size_t curl_connections = 0;
    std::size_t install_connections = 0;
    std::vector<std::pair<std::string, double>> stages;  // name, seconds
    double ratio() const { return install / baseline; }
};

struct Bench {
    fake::FakeServer& server;
    fake::Json manifest;
    std::vector<std::string> originals;  // data/ files the package replaces

    // A game folder whose files the package partly replaces (one in ten, by the case rule).
    void make_game(const fs::path& game) const {
        fs::create_directories(game / "data");
        std::ofstream(game / "Game.exe") << "MZ";
        for (const auto& name : originals)
            std::ofstream(game / "data" / name) << "original " << name;
    }

    std::optional<RunFigures> run(const fs::path& folder) {
        RunFigures figures;
        fs::create_directories(folder);
        make_game(folder / "game");
        fs::copy(folder / "game", folder / "game-copy", fs::copy_options::recursive);
        auto tokens = server.issue_tokens("bench@kestova.test");

        fs::create_directories(folder / "curl");
        {
            std::ofstream config(folder / "curl.cfg");
            for (const auto& file : manifest["files"]) {
                std::string name = file["blobName"];
                config << "url = \"" << server.url() << "/api/launcher/patch/blob/1/" << name
                       << "\"\n"
                       << "output = \"" << (folder / "curl" / name).string() << "\"\n";
            }
        }
        std::string curl =
            "curl --silent --no-progress-meter --fail --parallel --parallel-max 8 --cacert '" +
            server.ca_file().string() + "' -H 'Authorization: Bearer " + tokens.access_token +
            "' -K '" + (folder / "curl.cfg").string() + "'";
        // Both sides start with no dirty pages left by the other, so neither pays for the
        // other's writeback.
        ::sync();
        server.reset_connections_accepted();
        auto baseline_start = std::chrono::steady_clock::now();
        int curl_status = run_shell(curl);
        figures.curl = seconds_since(baseline_start);
        int cp_status = run_shell("cp -r '" + (folder / "curl").string() + "/.' '" +
                                  (folder / "game-copy").string() + "'");
        figures.baseline = seconds_since(baseline_start);
        figures.curl_connections = server.connections_accepted();
        // The install flushes its blobs and placed files before it counts as done; the baseline
        // leaves them in the page cache. What flushing them would add is shown beside the ratio.
        auto flush_start = std::chrono::steady_clock::now();
        run_shell("sync -f '" + (folder / "game-copy").string() + "'");
        figures.baseline_flush = seconds_since(flush_start);
        if (curl_status != 0 || cp_status != 0) {
            std::fprintf(stderr, "baseline failed (curl %d, cp %d)\n", curl_status, cp_status);
            return std::nullopt;
        }
        fs::remove_all(folder / "curl");
        fs::remove_all(folder / "game-copy");

        fs::path data = folder / "data";
        fs::create_directories(data);
        ::setenv("LOCALAPPDATA", data.c_str(), 1);
        ::setenv("HOME", data.c_str(), 1);
        server.set_install_config(1, fake::ready_install_config(folder / "game", "Game.exe"));
        HttpClientOptions http;
        http.user_agent = "KestovaLauncher/bench";
        http.extra_ca_file = server.ca_file();
        auto state = std::make_shared<AppState>();
        state->api = *ApiClient::create(server.url(), "bench", http);
        state->api->begin_session(
            {tokens.access_token, tokens.refresh_token, "bench@kestova.test"});
        ::sync();

        std::mutex stages_mutex;
        auto install_start = std::chrono::steady_clock::now();
        set_event_sink([&](std::string_view, const OrderedJson& payload) {
            std::lock_guard lock(stages_mutex);
            std::string stage = payload["stage"];
            if (figures.stages.empty() || figures.stages.back().first != stage)
                figures.stages.emplace_back(stage, seconds_since(install_start));
        });
        server.reset_connections_accepted();
        install_start = std::chrono::steady_clock::now();
        auto answer = run_patch_install(state, 1, InstallSettings{});
        figures.install = seconds_since(install_start);
        figures.install_connections = server.connections_accepted();
        set_event_sink({});
        if (!answer) {
            std::fprintf(stderr, "install failed: %s\n", answer.error().c_str());
            return std::nullopt;
        }
        for (std::size_t i = 0; i < figures.stages.size(); ++i) {
            double end =
                i + 1 < figures.stages.size() ? figures.stages[i + 1].second : figures.install;
            figures.stages[i].second = end - figures.stages[i].second;
        }
        fs::remove_all(folder);
        return figures;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 100;
    std::uint64_t total = 64ull << 20;
    int runs = 3;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--files")
            files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--bytes")
            total = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--dir")
            dir = argv[i + 1];
    }
    std::string pattern = (dir / "kestova-install-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    fs::path root = pattern;

    fake::FakeServerOptions options;
    options.state_dir = root / "server";
    fake::FakeServer server(options);
    server.add_user({"bench@kestova.test", "secret", {}});
    if (!server.start()) {
        std::fprintf(stderr, "fake server did not start\n");
        return 1;
    }

    Bench bench{server, {}, {}};
    std::mt19937_64 rng(7);
    fake::PackageSpec package_spec;
    package_spec.package_id = 1;
    std::uint64_t each = total / files;
    for (std::size_t i = 0; i < files; ++i) {
        std::string name = "file" + std::to_string(i) + ".pak";
        if (i % 10 == 0) {
            bench.originals.push_back(name);
            package_spec.files.push_back(
                {"main", "Data\\" + name, random_bytes(rng, each), "none", true});
        } else {
            package_spec.files.push_back({"main", "Data/sub" + std::to_string(i % 16) + "/" + name,
                                          random_bytes(rng, each)});
        }
    }
    bench.manifest = fake::publish_package(server, 1, package_spec);

    double mib = static_cast<double>(each * files) / (1 << 20);
    std::printf("files %zu, %.1f MiB, folder %s\n", files, mib, root.c_str());
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        auto figures = bench.run(root / ("run-" + std::to_string(run)));
        if (!figures)
            return 1;
        ratios.push_back(figures->ratio());
        std::printf(
            "run %d: curl + cp %.3f s (curl %.3f s, %zu connections; their files' flush would "
            "add %.3f s), install %.3f s (%zu connections), ratio %.2f\n",
            run + 1, figures->baseline, figures->curl, figures->curl_connections,
            figures->baseline_flush, figures->install, figures->install_connections,
            figures->ratio());
        for (const auto& [stage, seconds] : figures->stages)
            std::printf("    %-10s %.3f s\n", stage.c_str(), seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio install / (curl + cp): min %.2f, median %.2f (bar %.2f)\n", ratios.front(),
                ratios[ratios.size() / 2], kBar);
    server.stop();
    fs::remove_all(root);
    return 0;
}
