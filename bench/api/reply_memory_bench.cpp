// Peak resident memory of this process while a huge JSON reply comes in through the sign-in, the
// pass-through request and the manifest fetch, each with and without a stated length, from the
// fake server on 127.0.0.1 (in this process, streaming its body piece by piece). The figure is the
// peak above the resident size before the request; the bar is 100 MiB.
//
//   reply_memory_bench [--bytes N] [--limit BYTES]   (defaults: 1 GiB; the built-in JSON limit)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "api/api_client.h"
#include "api/commands.h"
#include "fake-server/fake_server.h"
#include "install/manifest.h"
#include "platform/env.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kBarBytes = 100 * kMiB;
// Goes only into the manifest's request path and cache key. The reply itself is scripted, so the
// game is never set up on the server.
constexpr std::int64_t kGame = 7;

// VmRSS or VmHWM of this process, in bytes.
std::uint64_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The offset steps over the name and its colon; strtoull then skips the blanks and stops
        // at the unit. "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152.
        if (line.starts_with(field + ":"))
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
    // A field that is not found, or a status file that cannot be opened, reads as 0.
    return 0;
}

// Starts the peak over from the resident size now.
void reset_peak() {
    // The temporary stream is flushed and closed at the end of this statement, so the kernel has
    // the request before the caller takes its next reading.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One way for the reply to come in. `path` is where the server is told to send the huge body, so
// it has to match what `call` requests.
struct Entry {
    const char* name;
    const char* path;
    // Brings the three differently typed calls to one shape: success, or an error text for the
    // last column.
    std::function<Result<Json, std::string>(ApiClient&)> call;
};

}  // namespace

// The exit code tells only whether the setup worked; a missed bar shows in the last printed line
// and still returns 0.
int main(int argc, char** argv) {
    std::uint64_t bytes = std::uint64_t{1} << 30;
    HttpClientOptions http;
    // Arguments are read in pairs: a last flag without a value is ignored, and an unknown flag is
    // skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--bytes")
            bytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--limit")
            http.max_reply_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    }
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/kestova-reply-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    // The proxy variables go before the client is made, so that a proxy from the caller's shell
    // does not come between it and the loopback server.
    Env data_env(root);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    ::unsetenv("ALL_PROXY");
    ::unsetenv("all_proxy");

    fake::FakeServerOptions options;
    options.state_dir = root / "server";
    fake::FakeServer server(options);
    server.add_user({"u@kestova.test", "secret", {}});
    if (!server.start().ok()) {
        std::fprintf(stderr, "the fake server did not start\n");
        return 1;
    }
    http.user_agent = "KestovaLauncher/bench";
    http.extra_ca_file = server.ca_file();
    auto made = ApiClient::create(data_env, server.url(), "bench-box", http,
                                  std::make_shared<Diagnostics>());
    if (!made) {
        std::fprintf(stderr, "no client\n");
        return 1;
    }
    ApiClient& api = **made;
    // The tokens come straight from the server object, so the session exists without a sign-in
    // request before the measurements.
    auto tokens = server.issue_tokens("u@kestova.test");
    api.begin_session({tokens.access_token, tokens.refresh_token, "u@kestova.test"});

    const Entry entries[] = {
        {"sign-in", "/api/launcher/auth/login",
         [](ApiClient& client) -> Result<Json, std::string> {
             auto value = auth_login(client, "u@kestova.test", "secret");
             if (!value)
                 return fail(api_command_text(value.error()));
             // Moved, not copied, so that a second copy of an accepted reply does not add to the
             // measured peak.
             return std::move(value).value();
         }},
        {"api_call", "/api/launcher/news",
         [](ApiClient& client) -> Result<Json, std::string> {
             auto value = api_call(client, "GET", "/api/launcher/news", std::nullopt);
             if (!value)
                 return fail(api_command_text(value.error()));
             return std::move(value).value();
         }},
        {"manifest", "/api/launcher/patch/manifest",
         [](ApiClient& client) -> Result<Json, std::string> {
             auto value = fetch_manifest(client, manifest_request_path(kGame),
                                         manifest_cache_key(kGame), std::nullopt);
             if (!value)
                 return fail(api_error_text(value.error()));
             // The caller looks only at success or failure, so a null value stands in for the
             // manifest.
             return Json(nullptr);
         }},
    };
    // One small exchange first: connections, TLS and the workers' stacks are in place.
    (void)api_call(api, "GET", "/api/launcher/ping", std::nullopt);

    std::printf("reply of %llu bytes, JSON limit %llu bytes\n",
                static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(http.max_reply_bytes));
    std::printf("%-9s %-8s %10s %12s %8s  %s\n", "request", "length", "peak MiB", "server sent",
                "seconds", "answer");
    bool within_bar = true;
    for (const Entry& entry : entries) {
        for (fake::MediaLength length :
             {fake::MediaLength::Announced, fake::MediaLength::Unannounced}) {
            server.script(fake::ScriptedFailure::huge_json(entry.path, bytes, length));
            // The counter runs on across requests; the difference taken later is this round's
            // share.
            const std::uint64_t sent_before = server.huge_bytes_sent();
            // The reset comes before the idle reading and right before the call, so an earlier
            // round's peak is not charged to this one.
            reset_peak();
            const std::uint64_t idle = status_bytes("VmRSS");
            const auto started = std::chrono::steady_clock::now();
            auto answer = entry.call(api);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // The high-water mark stays until the next reset, so it still shows memory that was
            // freed before the call returned.
            const std::uint64_t peak = status_bytes("VmHWM");
            // The subtraction is unsigned: a peak of 50 MiB over an idle 52 MiB would wrap to a
            // huge number, so it counts as 0.
            const std::uint64_t above = peak > idle ? peak - idle : 0;
            // One miss holds for the whole run. The comparison is strict: idle 40 MiB and peak 139
            // MiB pass with 99, while a peak of 140 MiB misses with exactly 100.
            within_bar = within_bar && above < kBarBytes;
            std::printf("%-9s %-8s %10.1f %10.1f M %8.2f  %s\n", entry.name,
                        length == fake::MediaLength::Announced ? "stated" : "chunked",
                        static_cast<double>(above) / kMiB,
                        static_cast<double>(server.huge_bytes_sent() - sent_before) / kMiB, seconds,
                        answer ? "accepted" : answer.error().c_str());
        }
    }
    // The verdict rests on memory alone; a refused reply counts the same as an accepted one.
    std::printf("bar: peak under %llu MiB above the resident size before each request: %s\n",
                static_cast<unsigned long long>(kBarBytes / kMiB), within_bar ? "met" : "MISSED");
    // The server stops first because its state folder lies under the root removed next.
    server.stop();
    // With an error code passed in, a failed removal does not throw and the printed results stand.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
