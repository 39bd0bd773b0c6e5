// Installs a signed update package from the fake server on 127.0.0.1 through the headless
// driver and compares the time with `curl -o` of the same address followed by `sync` of the
// downloaded file (the launcher flushes the executable it writes, so the baseline flushes its
// file too) and `minisign -V -H` on it, in the same run.
//
//   update_bench [--bytes N] [--runs K]     (defaults: 200 MB, 3 runs)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fake-server/fake_server.h"
#include "platform/env.h"
#include "util/encoding.h"

namespace fs = std::filesystem;
using namespace kestova;

namespace {

// The ratio is launcher time over baseline time, so lower is better. The bar is only printed
// beside the result and does not change the exit status.
constexpr double kBar = 1.5;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives the command's exit code, or -1 when it did not exit normally, for instance when a signal
// ended it. Callers treat anything but 0 as failure.
int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The quotes keep spaces in a path together; the path itself must hold no single quote.
std::string shell_quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t bytes = 200'000'000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--bytes") {
            bytes = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    char pattern[] = "/tmp/kestova-update-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path fixtures = KESTOVA_UPDATE_FIXTURES;
    Env files;

    // A program for this machine (the launcher installs nothing else), padded to the size asked.
    const std::string program = files.read_file(fixtures / "launcher-x86_64").value_or("");
    // The package is never shorter than the program: a smaller --bytes gives a package of exactly
    // the program's size.
    std::string package(std::max<std::uint64_t>(bytes, program.size()), '\0');
    std::mt19937_64 rng(7);
    // The fixed seed gives the same padding on every start of the benchmark. It is written in
    // steps of 8 bytes, and a tail shorter than that stays zero: a 3-byte program in a 20-byte
    // package gets steps at 3 and 11, leaving the last byte zero.
    for (std::size_t i = program.size(); i + 8 <= package.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(package.data() + i, &v, 8);
    }
    package.replace(0, program.size(), program);
    const fs::path package_file = root / "package.bin";
    if (!files.write_file_synced(package_file, package, FileMode::Ordinary) ||
        run_shell("minisign -q -S -s " + shell_quoted(fixtures / "test.sec") + " -m " +
                  shell_quoted(package_file) + " -t bench") != 0) {
        std::fprintf(stderr, "could not sign the package (is minisign installed?)\n");
        return 1;
    }
    // minisign puts the signature beside the file it signs, under the same name with .minisig
    // added.
    const std::string signature = files.read_file(root / "package.bin.minisig").value_or("");
    const std::string public_key = files.read_file(fixtures / "test.pub").value_or("");

    fake::FakeServerOptions options;
    options.state_dir = root / "server";
    fake::FakeServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "fake server did not start\n");
        return 1;
    }
    const std::string url = server.url() + "/media/update/package.bin";
    server.set_media("/media/update/package.bin", package, "application/octet-stream");
    server.set_update_info(
        fake::Json{{"version", "1.0.0"}, {"url", url}, {"signature", base64_encode(signature)}});

    // Holds the counted rounds only, for the minimum and median at the end.
    std::vector<double> ratios;
    // Round -1 warms the server, the page cache and fresh memory for both sides; not counted.
    for (int run = -1; run < runs; ++run) {
        // Numbering starts at data-0 for round -1. A new folder each round means the launcher
        // finds no earlier install there.
        const fs::path data = root / ("data-" + std::to_string(run + 1));
        fs::create_directories(data);
        // The driver gets one JSON command on its standard input, with both home variables
        // pointing into the round's folder. Its output is dropped, so success is judged by the
        // exit status and the installed file.
        const std::string launcher =
            "printf '%s\\n' '{\"id\": 1, \"cmd\": \"install_update\"}' | LOCALAPPDATA=" +
            shell_quoted(data) + " HOME=" + shell_quoted(data) + " " + KESTOVA_HEADLESS_BINARY +
            " --base-url " + server.url() + " --ca-file " + shell_quoted(server.ca_file()) +
            " --update-endpoint " + server.url() + "/api/launcher/update/check" +
            " --update-pubkey " + base64_encode(public_key) + " >/dev/null 2>&1";
        auto started = std::chrono::steady_clock::now();
        const int launcher_status = run_shell(launcher);
        const double launcher_seconds = seconds_since(started);
        // Comparing the whole file catches a driver that exits with 0 but has installed nothing or
        // something else. It happens after the clock is read, so it costs the launcher no time.
        const bool installed =
            files.read_file(data / "KestovaLauncher" / "KestovaLauncher").value_or("") == package;

        const fs::path fetched = root / "fetched.bin";
        // The key file is written before the clock restarts, so the baseline does not pay for it.
        const fs::path pub = root / "test.pub";
        (void)files.write_file_synced(pub, public_key, FileMode::Ordinary);
        started = std::chrono::steady_clock::now();
        // The && chain makes the status cover all three steps. curl runs without -f, so it would
        // save an HTTP error page and succeed; the signature check then fails on it.
        const int baseline_status = run_shell(
            "curl -sS --cacert " + shell_quoted(server.ca_file()) + " -o " + shell_quoted(fetched) +
            " " + url + " && sync " + shell_quoted(fetched) + " && minisign -q -V -H -p " +
            shell_quoted(pub) + " -m " + shell_quoted(fetched) + " -x " +
            shell_quoted(package_file.string() + ".minisig"));
        const double baseline_seconds = seconds_since(started);
        if (launcher_status != 0 || !installed || baseline_status != 0) {
            std::fprintf(stderr, "run %d failed: launcher %d installed %d baseline %d\n", run,
                         launcher_status, installed, baseline_status);
            return 1;
        }
        // 1.2 s for the launcher against 1.0 s for the baseline gives 1.20.
        const double ratio = launcher_seconds / baseline_seconds;
        if (run >= 0) {
            ratios.push_back(ratio);
        }
        std::printf("%s %d: install_update %.3f s, curl + sync + minisign %.3f s, ratio %.2f\n",
                    run < 0 ? "warm-up (not counted)" : "run", run, launcher_seconds,
                    baseline_seconds, ratio);
        fs::remove_all(data);
        fs::remove(fetched);
    }
    std::sort(ratios.begin(), ratios.end());
    // For 3 runs the median is the element at index 1; for an even count it is the upper of the
    // two middle ones.
    std::printf("update of %llu bytes: min ratio %.2f, median %.2f (bar %.1f)\n",
                static_cast<unsigned long long>(bytes), ratios.front(), ratios[ratios.size() / 2],
                kBar);
    // The server's state folder lies under root, so the server stops before root is deleted.
    server.stop();
    fs::remove_all(root);
    return 0;
}
