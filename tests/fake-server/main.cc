// kestova-fake-server: the fake API as a process, for driver tests and the demo.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-server/fake_server.h"

namespace {

namespace fs = std::filesystem;
using kestova::fake::FakeServer;
using kestova::fake::FakeServerOptions;
using kestova::fake::RequestEcho;

constexpr const char* kUsage =
    "usage: kestova-fake-server --state DIR [--ready-file FILE] [--demo] [--fixtures DIR]...\n"
    "                           [--host-name NAME]... [--port N] [--exit-on-stdin-close]\n"
    "                           [--quiet]\n"
    "  --state DIR             certificates (DIR/ca.pem is the CA file) and scratch files\n"
    "  --ready-file FILE       written once serving: line 1 the URL, line 2 the CA file\n"
    "  --demo                  load the demo fixtures (demo user, games, install settings)\n"
    "  --fixtures DIR          load a fixture folder (after --demo; may be repeated)\n"
    "  --host-name NAME        the certificate also names NAME (may be repeated)\n"
    "  --port N                listen on 127.0.0.1:N instead of a free port\n"
    "  --exit-on-stdin-close   stop when standard input reaches its end\n"
    "  --quiet                 do not echo requests to standard error\n";

// The defaults describe a run without flags, except that state has no usable default and
// parse_flags insists on it. Port 0 stands for a free port chosen at start.
struct Flags {
    fs::path state;
    fs::path ready_file;
    bool demo = false;
    std::vector<fs::path> fixtures;
    std::vector<std::string> host_names;
    int port = 0;
    bool exit_on_stdin_close = false;
    bool quiet = false;
};

// Prints the specific complaint itself and returns false; main then adds the usage text and exits
// with 2. Repeating --fixtures or --host-name adds to the list in order, while for the other flags
// that take a value the last one wins.
bool parse_flags(int argc, char** argv, Flags& flags) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advancing i here consumes the value, so the loop does not read it again as a flag.
        // Nothing is consumed when the flag is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--state" || arg == "--ready-file" || arg == "--fixtures" ||
            arg == "--host-name" || arg == "--port") {
            const char* v = value();
            if (!v) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                return false;
            }
            if (arg == "--state") {
                flags.state = v;
            } else if (arg == "--ready-file") {
                flags.ready_file = v;
            } else if (arg == "--fixtures") {
                flags.fixtures.emplace_back(v);
            } else if (arg == "--host-name") {
                flags.host_names.emplace_back(v);
            } else {
                char* end = nullptr;
                long port = std::strtol(v, &end, 10);
                // The end check refuses trailing text such as "80x". An empty value parses as 0
                // and an overflowing one as the largest or smallest long, so the range check
                // catches both. A 0 is refused too; leaving the flag out is how to ask for a free
                // port.
                if (*end != '\0' || port < 1 || port > 65535) {
                    std::fprintf(stderr, "--port needs a number from 1 to 65535\n");
                    return false;
                }
                flags.port = static_cast<int>(port);
            }
        } else if (arg == "--demo") {
            flags.demo = true;
        } else if (arg == "--exit-on-stdin-close") {
            flags.exit_on_stdin_close = true;
        } else if (arg == "--quiet") {
            flags.quiet = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return false;
        }
    }
    if (flags.state.empty()) {
        std::fprintf(stderr, "--state is required\n");
        return false;
    }
    return true;
}

// Written whole under a temporary name, so a reader never sees half a line.
bool write_ready_file(const fs::path& path, const std::string& text) {
    fs::path temp = path;
    // The suffix keeps the temporary file in the same folder, and so on the same file system,
    // which lets the rename replace the target in one step.
    temp += ".tmp";
    {
        // The flush brings write errors such as a full disk to light before the rename. The block
        // closes the stream, so the file is complete when it gets its final name.
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    Flags flags;
    // Help is recognised only as the first argument; anywhere else parse_flags rejects it as
    // unknown.
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parse_flags(argc, argv, flags)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Blocked before any thread starts, so only the sigwait below ever takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    // New threads inherit the mask of the thread that creates them, so this has to stay ahead of
    // the server and the stdin watcher.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    FakeServerOptions options;
    options.state_dir = flags.state;
    options.port = flags.port;
    options.host_names = flags.host_names;
    options.echo = flags.quiet ? RequestEcho::Off : RequestEcho::Stderr;
    FakeServer server(options);

    std::vector<fs::path> fixtures;
    // The demo folder goes first wherever --demo stands on the command line, so the folders given
    // by --fixtures are loaded on top of it.
    if (flags.demo) {
        fixtures.emplace_back(KESTOVA_DEMO_FIXTURES_DIR);
    }
    fixtures.insert(fixtures.end(), flags.fixtures.begin(), flags.fixtures.end());
    for (const auto& dir : fixtures) {
        if (auto loaded = server.load_fixture_dir(dir); !loaded) {
            std::fprintf(stderr, "[fake-server] %s\n", loaded.error().text().c_str());
            return 1;
        }
    }

    // Starting after the fixtures are loaded means no request can meet a half-filled server.
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "[fake-server] %s\n", started.error().text().c_str());
        return 1;
    }
    std::fprintf(stderr, "[fake-server] serving %s (CA file %s)\n", server.url().c_str(),
                 server.ca_file().c_str());
    // Written only after a successful start, because its presence tells the waiting process that
    // the URL, with the port in it, can be used.
    if (!flags.ready_file.empty() &&
        !write_ready_file(flags.ready_file,
                          server.url() + "\n" + server.ca_file().string() + "\n")) {
        std::fprintf(stderr, "[fake-server] could not write %s\n", flags.ready_file.c_str());
        return 1;
    }

    if (flags.exit_on_stdin_close) {
        // read returns 0 at the end of input and -1 on an error, and either ends the loop. The
        // SIGTERM then goes to the process, where sigwait in main takes it, so this exit follows
        // the same path as an outside signal. The thread is detached because it may still be
        // blocked in read when main returns.
        std::thread([] {
            char buffer[256];
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }

    int received = 0;
    sigwait(&stop_signals, &received);
    std::fprintf(stderr, "[fake-server] stopping\n");
    server.stop();
    return 0;
}
