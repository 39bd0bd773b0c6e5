// Installs a generated package and compares the time with the baseline over the same blobs from
// the same server: one `curl --parallel --parallel-max 8` run, one `cp -r` into a copy of the game
// folder and one `sync -f` of it. The API is the fake server, run as a process of its own; the
// blobs come from it too, or from Debian's nginx (TLS, HTTP/2) serving them as files and passing
// the API on to the fake server. Between the two, the download phase runs alone into an empty
// store, beside curl's download of the same blobs. Each run starts from an empty store and a fresh
// client. Per run it prints the baseline's three parts, the download alone, the install's stages
// (from the stage observer of development builds), the connections each side opened (fake server
// only) and the install's peak resident memory above its idle figure; at the end, per case, the
// ratios' minimum and median beside the bar and the peak memory.
//
//   install_bench [--files N --bytes TOTAL] [--runs N] [--dir FOLDER] [--server nginx|fake]
//   (without --files: 100, 1,000 and 10,000 files of 64 MiB in all, then 1 GiB in 100 files;
//    3 runs each; the system's temp folder; nginx when it is installed)

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "base/event_sink.h"
#include "base/stage_trace.h"
#include "build_config.h"
#include "contract/app_state.h"
#include "install/download_phase.h"
#include "install/install_flow.h"
#include "platform/env.h"
#include "support/web_servers.h"
#include "util/discard.h"
#include "util/sha256.h"
#include "vault/received_blobs.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kestova;

namespace {

constexpr double kBar = 0.8;
constexpr std::int64_t kGame = 1;
constexpr std::int64_t kPackage = 1;
constexpr const char* kEmail = "bench@kestova.test";
constexpr const char* kPassword = "bench-secret";
// The stages in the order they are printed.
constexpr const char* kStages[] = {"manifest", "download", "verify", "plan",    "backup", "place",
                                   "flush",    "store",    "name",   "journal", "prune",  "record"};

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// VmRSS or VmHWM of this process, in KiB.
std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    }
    return 0;
}

// With `perf record --delay=-1 --control fifo:CTL`, KESTOVA_PERF_CONTROL=CTL profiles the installs
// alone.
void tell_profiler(const char* command) {
    if (const char* fifo = std::getenv("KESTOVA_PERF_CONTROL"))
        std::ofstream(fifo) << command << "\n";
}

// The peak figure starts again from the current one. Memory the allocator kept from the last run
// (freed, but not returned) is returned first, so that runs start from the same idle figure.
void reset_peak_memory() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Case {
    std::size_t files = 100;
    std::uint64_t bytes = 64ull << 20;
};

// Where the blobs come from.
enum class BlobServer { Fake, Nginx };

const char* server_name(BlobServer server) {
    return server == BlobServer::Nginx ? "nginx" : "fake server";
}

constexpr const char* kBlobPrefix = "/api/launcher/patch/blob/";

// Spans of one stage, as told by the stage observer.
struct StageTimes {
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    std::map<std::thread::id, std::vector<Clock::time_point>> open;  // per thread, innermost last
};

struct RunFigures {
    double download = 0, copy = 0, flush = 0;
    double download_alone = 0;   // the blobs received, checked and written, not yet named
    double download_naming = 0;  // then flushed and named
    double install = 0;
    std::size_t curl_connections = 0;
    std::size_t alone_connections = 0;
    std::size_t install_connections = 0;
    std::uint64_t idle_kib = 0, peak_kib = 0;
    Clock::time_point install_start;
    std::map<std::string, StageTimes> stages;
    double baseline() const { return download + copy + flush; }
    double ratio() const { return install / baseline(); }
    double download_ratio() const { return download_alone / download; }
    double peak_mib() const {
        return static_cast<double>(peak_kib - std::min(peak_kib, idle_kib)) / 1024.0;
    }
};

// Wall time during which at least one span of the stage was open.
double busy_seconds(std::vector<std::pair<Clock::time_point, Clock::time_point>> spans) {
    std::sort(spans.begin(), spans.end());
    double busy = 0;
    std::optional<std::pair<Clock::time_point, Clock::time_point>> run;
    for (const auto& span : spans) {
        if (run && span.first <= run->second) {
            run->second = std::max(run->second, span.second);
            continue;
        }
        if (run)
            busy += seconds_between(run->first, run->second);
        run = span;
    }
    if (run)
        busy += seconds_between(run->first, run->second);
    return busy;
}

// The fake server as a child process, serving the bench's fixture folder.
class ServerProcess {
public:
    bool start(const fs::path& fixtures, const fs::path& state) {
        fs::path ready = state / "ready";
        std::vector<std::string> args = {
            KESTOVA_FAKE_SERVER_BINARY, "--state",      state.string(), "--fixtures",
            fixtures.string(),          "--ready-file", ready.string(), "--quiet"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        // The fixtures (up to 1 GiB of blobs) are read before the server says it is ready.
        for (int i = 0; i < 6000; ++i) {
            std::ifstream in(ready);
            std::string url, ca;
            if (std::getline(in, url) && std::getline(in, ca) && !url.empty()) {
                url_ = url;
                ca_ = ca;
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& url() const { return url_; }
    const fs::path& ca_file() const { return ca_; }

    // A client of its own for each call, so its connection is always a new one.
    std::optional<Json> call(std::string method, const std::string& path,
                             std::optional<Json> body = std::nullopt) const {
        HttpClientOptions options;
        options.user_agent = "KestovaLauncher/bench";
        options.extra_ca_file = ca_;
        auto client = HttpClient::create(options);
        if (!client)
            return std::nullopt;
        HttpRequest request;
        request.method = std::move(method);
        request.url = url_ + path;
        if (request.method == "POST") {
            request.body = body.value_or(Json::object()).dump();
            request.headers = {{"Content-Type", "application/json"}};
        }
        auto reply = (*client)->send(request);
        if (!reply || reply->status() != 200)
            return std::nullopt;
        auto parsed = Json::parse(reply->body, nullptr, false);
        if (parsed.is_discarded())
            return std::nullopt;
        return parsed;
    }

private:
    pid_t pid_ = -1;
    std::string url_;
    fs::path ca_;
};

// A package of random files: one in ten replaces a file of the game folder (by the case rule), the
// others go into sixteen new folders. Blobs are written as they are made, never held whole.
struct Package {
    std::vector<std::string> originals;  // data/ files the package replaces
    std::vector<std::string> blob_names;
    std::uint64_t blob_bytes = 0;  // each

    static Package make(const Case& shape, const fs::path& fixtures, const fs::path& game) {
        Package package;
        fs::path blobs = fixtures / "blobs" / std::to_string(kPackage);
        fs::create_directories(blobs);
        std::mt19937_64 rng(7);
        const std::uint64_t each = shape.bytes / shape.files;
        package.blob_bytes = each;
        Json files = Json::array();
        std::string chunk;
        for (std::size_t i = 0; i < shape.files; ++i) {
            std::string name = "file" + std::to_string(i) + ".pak";
            fs::path part = blobs / "blob.part";
            Sha256 digest;
            {
                std::ofstream out(part, std::ios::binary);
                for (std::uint64_t left = each; left > 0;) {
                    std::size_t size =
                        static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
                    chunk.resize(size);
                    for (std::size_t k = 0; k + 8 <= size; k += 8) {
                        std::uint64_t v = rng();
                        std::memcpy(chunk.data() + k, &v, 8);
                    }
                    digest.update(chunk);
                    out.write(chunk.data(), static_cast<std::streamsize>(size));
                    left -= size;
                }
            }
            std::string blob = digest.finish_hex();
            fs::rename(part, blobs / blob);
            package.blob_names.push_back(blob);
            const bool replaces = i % 10 == 0;
            if (replaces)
                package.originals.push_back(name);
            files.push_back(
                {{"targetRoot", "main"},
                 {"relPath",
                  replaces ? "Data\\" + name : "Data/sub" + std::to_string(i % 16) + "/" + name},
                 {"blobName", blob},
                 {"sha256Plain", blob},
                 {"compression", "none"},
                 {"sizePlain", each},
                 {"sizeCipher", each},
                 {"isOverwrite", replaces}});
        }
        fs::create_directories(fixtures / "manifests");
        Json manifest{{"package", {{"id", kPackage}, {"version", "1.0.0"}}},
                      {"installMode", "copy"},
                      {"files", std::move(files)}};
        std::ofstream(fixtures / "manifests" / (std::to_string(kGame) + ".json"))
            << manifest.dump();
        Json main{{"label", "game"}, {"path", game.string()}, {"expectedExe", "Game.exe"}};
        Json config{{"status", "ready"},
                    {"layout", "single"},
                    {"game", {{"title", "Bench Game"}, {"coverImage", "cover.png"}}},
                    {"steps", {{"main", main}}}};
        std::ofstream(fixtures / "install.json") << Json{{std::to_string(kGame), config}}.dump();
        Json user = Json::object();
        user["email"] = kEmail;
        user["password"] = kPassword;
        user["user"] = Json{{"id", 1}};
        std::ofstream(fixtures / "users.json") << Json::array({user}).dump();
        return package;
    }

    void make_game(const fs::path& game) const {
        fs::create_directories(game / "data");
        std::ofstream(game / "Game.exe") << "MZ";
        for (const auto& name : originals)
            std::ofstream(game / "data" / name) << "original " << name;
    }
};

struct Bench {
    const ServerProcess& server;
    const Package& package;
    fs::path root;  // holds game/ (the install configuration's folder) and one run at a time
    BlobServer blob_server = BlobServer::Fake;
    std::string base_url;  // what the clients talk to: the fake server or nginx before it

    // The client of one install or download: fresh, so it opens its own connections.
    std::shared_ptr<ApiClient> client(Env& env, const Session& session,
                                      std::shared_ptr<Diagnostics> diagnostics) const {
        HttpClientOptions http;
        http.user_agent = "KestovaLauncher/bench";
        http.extra_ca_file = server.ca_file();
        auto api = *ApiClient::create(env, base_url, "bench", http, std::move(diagnostics));
        api->begin_session(session);
        return api;
    }

    // Only the fake server counts its connections.
    std::size_t connections_or_zero() const {
        return blob_server == BlobServer::Fake ? connections_since_reset() : 0;
    }

    std::optional<Session> sign_in() const {
        auto reply = server.call("POST", "/api/launcher/auth/login",
                                 Json{{"email", kEmail}, {"password", kPassword}});
        if (!reply || !reply->contains("accessToken"))
            return std::nullopt;
        return Session{(*reply)["accessToken"], (*reply)["refreshToken"], kEmail};
    }

    std::size_t connections_since_reset() const {
        auto reply = server.call("GET", "/__control/connections");
        // The reading's own connection is counted too.
        return reply ? std::max<std::size_t>((*reply)["accepted"].get<std::size_t>(), 1) - 1 : 0;
    }

    bool baseline(const fs::path& run, const Session& session, RunFigures& figures) const {
        fs::create_directories(run / "curl");
        {
            std::ofstream config(run / "curl.cfg");
            for (const auto& name : package.blob_names) {
                config << "url = \"" << base_url << kBlobPrefix << kPackage << "/" << name << "\"\n"
                       << "output = \"" << (run / "curl" / name).string() << "\"\n";
            }
        }
        std::string curl =
            "curl --silent --no-progress-meter --fail --parallel --parallel-max 8 --cacert " +
            quoted(server.ca_file()) + " -H 'Authorization: Bearer " + session.access_token +
            "' -K " + quoted(run / "curl.cfg");
        ::sync();  // neither side pays for the other's writeback
        (void)server.call("POST", "/__control/reset-connections");
        auto start = Clock::now();
        int curl_status = run_shell(curl);
        auto downloaded = Clock::now();
        int cp_status =
            run_shell("cp -r " + quoted(run / "curl") + "/. " + quoted(run / "game-copy"));
        auto copied = Clock::now();
        int sync_status = run_shell("sync -f " + quoted(run / "game-copy"));
        auto flushed = Clock::now();
        figures.curl_connections = connections_or_zero();
        figures.download = seconds_between(start, downloaded);
        figures.copy = seconds_between(downloaded, copied);
        figures.flush = seconds_between(copied, flushed);
        if (curl_status != 0 || cp_status != 0 || sync_status != 0) {
            std::fprintf(stderr, "baseline failed (curl %d, cp %d, sync %d)\n", curl_status,
                         cp_status, sync_status);
            return false;
        }
        return true;
    }

    // The download phase alone, into an empty store of its own.
    bool download_alone(const fs::path& run, const Session& session, RunFigures& figures) const {
        fs::path data = run / "download-data";
        fs::create_directories(data);
        Env data_env(data);
        ::setenv("HOME", data.c_str(), 1);
        std::vector<ManifestFile> files;
        files.reserve(package.blob_names.size());
        for (const auto& name : package.blob_names) {
            ManifestFile file;
            file.blob_name = name;
            file.sha256_plain = name;
            file.size_cipher = package.blob_bytes;
            files.push_back(std::move(file));
        }
        auto api = client(data_env, session, std::make_shared<Diagnostics>());
        ::sync();
        (void)server.call("POST", "/__control/reset-connections");
        auto start = Clock::now();
        Status<PackageDownloadError> downloaded;
        {
            ReceivedBlobs received(kPackage, data_env, api->diagnostics().stages);
            downloaded = download_package_files(api, kPackage, files, std::nullopt, received);
            figures.download_alone = seconds_between(start, Clock::now());
            // Named after a flush of their own, as an install that places nothing names them.
            auto naming = Clock::now();
            discard(received.flush_and_name(), "timed only");
            figures.download_naming = seconds_between(naming, Clock::now());
        }
        figures.alone_connections = connections_or_zero();
        fs::remove_all(data);
        if (!downloaded) {
            std::fprintf(stderr, "download failed: %s\n",
                         package_download_text(downloaded.error()).c_str());
            return false;
        }
        return true;
    }

    bool install(const fs::path& run, const Session& session, RunFigures& figures) const {
        fs::path data = run / "data";
        fs::create_directories(data);
        Env data_env(data);
        ::setenv("HOME", data.c_str(), 1);
        auto state = std::make_shared<AppState>();
        state->api = client(data_env, session, state->diagnostics);

        std::mutex mutex;
        StageTrace& trace = state->diagnostics->stages;
        trace.set_observer([&](std::string_view stage, StageEdge edge) {
            auto now = Clock::now();
            std::lock_guard lock(mutex);
            StageTimes& times = figures.stages[std::string(stage)];
            auto& open = times.open[std::this_thread::get_id()];
            if (edge == StageEdge::Begin) {
                open.push_back(now);
            } else if (!open.empty()) {
                times.spans.emplace_back(open.back(), now);
                open.pop_back();
            }
        });
        ::sync();
        (void)server.call("POST", "/__control/reset-connections");
        reset_peak_memory();
        figures.idle_kib = status_kib("VmRSS:");
        tell_profiler("enable");
        figures.install_start = Clock::now();
        auto answer = run_patch_install(data_env, state, kGame, InstallSettings{});
        auto end = Clock::now();
        tell_profiler("disable");
        figures.peak_kib = status_kib("VmHWM:");
        figures.install = seconds_between(figures.install_start, end);
        figures.install_connections = connections_or_zero();
        trace.set_observer({});
        if (!answer) {
            std::fprintf(stderr, "install failed: %s\n",
                         patch_install_error_text(answer.error()).c_str());
            return false;
        }
        return true;
    }

    std::optional<RunFigures> run(int number) const {
        RunFigures figures;
        fs::path game = root / "game";
        fs::path run = root / ("run-" + std::to_string(number));
        fs::remove_all(game);
        package.make_game(game);
        fs::create_directories(run);
        fs::copy(game, run / "game-copy", fs::copy_options::recursive);
        auto session = sign_in();
        if (!session) {
            std::fprintf(stderr, "sign-in failed\n");
            return std::nullopt;
        }
        bool done = baseline(run, *session, figures);
        fs::remove_all(run / "curl");
        fs::remove_all(run / "game-copy");
        done = done && download_alone(run, *session, figures);
        done = done && install(run, *session, figures);
        fs::remove_all(run);
        if (!done)
            return std::nullopt;
        return figures;
    }
};

void print_run(int number, const RunFigures& figures, bool counts_connections) {
    // Connections are counted by the fake server only.
    auto connections = [&](const char* before, std::size_t n, const char* after) {
        return counts_connections ? before + std::to_string(n) + " connections" + after
                                  : std::string();
    };
    std::printf(
        "run %d: baseline %.3f s (download %.3f, copy %.3f, flush %.3f%s), download alone %.3f s "
        "(%.2f of curl's%s; then flushed and named in %.3f s), install %.3f s%s, ratio %.2f, peak "
        "memory +%.1f MiB (idle %.1f MiB)\n",
        number, figures.baseline(), figures.download, figures.copy, figures.flush,
        connections("; ", figures.curl_connections, "").c_str(), figures.download_alone,
        figures.download_ratio(), connections("; ", figures.alone_connections, "").c_str(),
        figures.download_naming, figures.install,
        connections(" (", figures.install_connections, ")").c_str(), figures.ratio(),
        figures.peak_mib(), static_cast<double>(figures.idle_kib) / 1024.0);
    std::printf("    %-9s %8s %8s %8s\n", "stage", "from s", "to s", "busy s");
    for (const char* name : kStages) {
        auto it = figures.stages.find(name);
        if (it == figures.stages.end() || it->second.spans.empty()) {
            std::printf("    %-9s %8s %8s %8s\n", name, "-", "-", "-");
            continue;
        }
        const auto& spans = it->second.spans;
        auto from = std::min_element(spans.begin(), spans.end())->first;
        auto to = std::max_element(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->second;
        std::printf("    %-9s %8.3f %8.3f %8.3f\n", name,
                    seconds_between(figures.install_start, from),
                    seconds_between(figures.install_start, to), busy_seconds(spans));
    }
}

// The minimum and the median of some figures.
struct Spread {
    double min = 0, median = 0;
    static Spread of(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return {values.front(), values[values.size() / 2]};
    }
};

struct CaseSummary {
    Case shape;
    Spread ratio;
    Spread download_ratio;
    Spread peak_mib;
    double max_peak_mib = 0;
};

std::optional<CaseSummary> run_case(const Case& shape, int runs, const fs::path& root,
                                    BlobServer blob_server) {
    fs::path fixtures = root / "fixtures";
    fs::create_directories(root / "server");
    auto package = Package::make(shape, fixtures, root / "game");
    ServerProcess server;
    if (!server.start(fixtures, root / "server")) {
        std::fprintf(stderr, "fake server did not start\n");
        return std::nullopt;
    }
    Bench bench{server, package, root, blob_server, server.url()};
    testing::Nginx nginx;
    if (blob_server == BlobServer::Nginx) {
        // nginx serves the blobs as files from where the fixtures had them.
        fs::path served = root / "static" / fs::path(kBlobPrefix).relative_path();
        fs::create_directories(served);
        fs::rename(fixtures / "blobs" / std::to_string(kPackage),
                   served / std::to_string(kPackage));
        testing::NginxSetup setup;
        setup.certificate = root / "server" / "server.pem";
        setup.key = root / "server" / "server.key";
        setup.static_root = root / "static";
        setup.static_prefix = kBlobPrefix;
        setup.upstream = server.url();
        if (!nginx.start(setup)) {
            std::fprintf(stderr, "nginx did not start\n");
            return std::nullopt;
        }
        bench.base_url = nginx.url();
    }
    fs::remove_all(fixtures);  // the server holds the blobs now, or nginx has their files
    std::printf("files %zu, %.1f MiB, blobs from the %s\n", shape.files,
                static_cast<double>(shape.bytes / shape.files * shape.files) / (1 << 20),
                server_name(blob_server));
    std::vector<double> ratios, download_ratios, peaks;
    for (int run = 1; run <= runs; ++run) {
        auto figures = bench.run(run);
        if (!figures)
            return std::nullopt;
        print_run(run, *figures, blob_server == BlobServer::Fake);
        std::fflush(stdout);
        ratios.push_back(figures->ratio());
        download_ratios.push_back(figures->download_ratio());
        peaks.push_back(figures->peak_mib());
    }
    CaseSummary summary{shape, Spread::of(ratios), Spread::of(download_ratios), Spread::of(peaks),
                        *std::max_element(peaks.begin(), peaks.end())};
    std::printf(
        "ratio install / baseline: min %.2f, median %.2f (bar %.2f); download alone / curl: min "
        "%.2f, median %.2f; peak memory median +%.1f MiB, max +%.1f MiB\n\n",
        summary.ratio.min, summary.ratio.median, kBar, summary.download_ratio.min,
        summary.download_ratio.median, summary.peak_mib.median, summary.max_peak_mib);
    return summary;
}

}  // namespace

int main(int argc, char** argv) {
    if constexpr (!build::kDevelopment) {
        std::fprintf(stderr, "install_bench needs a development build (its stage observer)\n");
        return 1;
    }
    std::optional<Case> single;
    int runs = 3;
    fs::path dir = fs::temp_directory_path();
    BlobServer blob_server = testing::missing_web_servers() ? BlobServer::Fake : BlobServer::Nginx;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--files") {
            single = single.value_or(Case{});
            single->files = std::max<std::size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
        } else if (flag == "--bytes") {
            single = single.value_or(Case{});
            single->bytes = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (flag == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--server") {
            blob_server = std::string(argv[i + 1]) == "fake" ? BlobServer::Fake : BlobServer::Nginx;
        }
    }
    std::vector<Case> cases = {
        {100, 64ull << 20}, {1000, 64ull << 20}, {10000, 64ull << 20}, {100, 1ull << 30}};
    if (single)
        cases = {*single};

    std::string pattern = (dir / "kestova-install-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    fs::path root = pattern;
    std::printf("folder %s, %d runs per case, blobs from the %s\n\n", root.c_str(), runs,
                server_name(blob_server));
    std::vector<CaseSummary> summaries;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        auto summary = run_case(cases[c], runs, root / ("case-" + std::to_string(c)), blob_server);
        fs::remove_all(root / ("case-" + std::to_string(c)));
        if (!summary) {
            fs::remove_all(root);
            return 1;
        }
        summaries.push_back(*summary);
    }
    std::printf("%8s %8s %6s %8s %6s %16s %18s\n", "files", "MiB", "min", "median", "bar",
                "download/curl", "peak memory");
    for (const auto& s : summaries) {
        std::printf("%8zu %8.0f %6.2f %8.2f %6.2f %7.2f (min %4.2f) %8.1f MiB (max %.1f)\n",
                    s.shape.files, static_cast<double>(s.shape.bytes) / (1 << 20), s.ratio.min,
                    s.ratio.median, kBar, s.download_ratio.median, s.download_ratio.min,
                    s.peak_mib.median, s.max_peak_mib);
    }
    fs::remove_all(root);
    return 0;
}
