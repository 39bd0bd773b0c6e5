/*
 * Runs real web servers as child processes for tests. The two server classes share one path: pick
 * an unused port, write a configuration naming it, and hand the command line to ServerProcess,
 * which spawns it and polls until the port answers or the process ends. A failed start is tried
 * again on another port, up to five times. A server's URL is meaningful only after its start has
 * returned true.
 */
#pragma once

// Debian's nginx (TLS, HTTP/2) and tinyproxy, each started by a test on a free 127.0.0.1 port
// with its configuration in a temporary folder, and stopped with the test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake-server/fake_server.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace kestova::testing {

// Absolute paths, because neither access nor posix_spawn searches PATH.
inline constexpr const char* kNginx = "/usr/sbin/nginx";
inline constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// Why a test cannot run here, or nothing when both programs are installed.
inline std::optional<std::string> missing_web_servers() {
    // Stops at the first missing program, so with both missing only nginx is named.
    for (const char* program : {kNginx, kTinyproxy}) {
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is not installed (tools/setup.sh installs it)";
    }
    return std::nullopt;
}

// Tries one TCP connection and drops it at once. No TLS handshake is made, so the same probe
// serves nginx and tinyproxy; a loopback port without a listener refuses immediately.
inline bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

// One server process on a loopback port, its output in `log`; stopped and reaped when dropped.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `argv` and waits until `port` accepts connections; false when the process ended
    // first (its port was taken meanwhile, or its configuration was refused).
    bool start(std::vector<std::string> argv, int port, const std::filesystem::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_APPEND keeps the output of earlier attempts when a retry opens the same log.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // File actions run in the order they were added, so descriptor 1 is already the log when
        // standard error is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // These pointers lead into the strings of `argv`, which is this function's own copy and
        // outlives the spawn. The array must end with a null pointer.
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        // The server inherits none of the test's environment, so variables the test sets cannot
        // change its behaviour.
        char* no_environment[] = {nullptr};
        const int spawned =
            posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), no_environment);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself. The pid is unspecified after a failure, so
        // it is reset to keep `stop()` from signalling it.
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        bool ended = false;
        const bool ready = eventually([&] {
            // WNOHANG gives 0 while the child runs and its pid once it has ended, which also reaps
            // it. Asking this before the port lets an exit already seen win over a connection that
            // another process on that port would accept.
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ended || accepts_connections(port);
        });
        // The child is already reaped and its pid may be reused, so it is forgotten here and
        // `stop()` cannot kill a stranger.
        if (ended)
            pid_ = -1;
        return ready && !ended;
    }

    // Can be called repeatedly. The guard matters because kill with -1 signals every process the
    // user may signal, and with 0 the test's own process group. The blocking waitpid leaves no
    // zombie behind.
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// before a server is started to read it.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// nginx with TLS and HTTP/2: files under `static_root` answer the paths below `static_prefix`,
// everything else goes on to `upstream` (an https origin); each connection serves
// `keepalive_requests` requests, then the server ends it.
struct NginxSetup {
    std::filesystem::path certificate, key;
    // nginx appends the full request path to this root: with prefix /files/ and root /srv, a
    // request for /files/a.bin reads /srv/files/a.bin.
    std::filesystem::path static_root;
    std::string static_prefix;
    std::string upstream;
    // With 2, a client's third request needs a new connection.
    int keepalive_requests = 1000;
};

class Nginx {
public:
    bool start(const NginxSetup& setup) {
        const std::filesystem::path dir = folder_.path();
        // nginx creates the body, proxy and other folders itself, but not the parent they share.
        std::filesystem::create_directories(dir / "temp");
        // The port is free when chosen but may be taken before nginx binds it, so each attempt
        // chooses again and rewrites the configuration.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = fake::unused_loopback_port();
            const std::string d = dir.string();
            // With daemon and master_process off, nginx stays the single process that was spawned,
            // so ServerProcess notices its exit and one SIGKILL leaves no worker behind. The pid,
            // log and temp paths all lie in the test's folder, so no system folder needs to be
            // writable.
            write_text(dir / "nginx.conf", "daemon off;\nmaster_process off;\npid " + d +
                                               "/nginx.pid;\n"
                                               "error_log " +
                                               d +
                                               "/error.log warn;\n"
                                               "events { worker_connections 512; }\n"
                                               "http {\n  access_log off;\n"
                                               "  client_body_temp_path " +
                                               d +
                                               "/temp/body;\n"
                                               "  proxy_temp_path " +
                                               d +
                                               "/temp/proxy;\n"
                                               "  fastcgi_temp_path " +
                                               d +
                                               "/temp/fastcgi;\n"
                                               "  uwsgi_temp_path " +
                                               d +
                                               "/temp/uwsgi;\n"
                                               "  scgi_temp_path " +
                                               d +
                                               "/temp/scgi;\n"
                                               "  server {\n"
                                               "    listen 127.0.0.1:" +
                                               std::to_string(port_) +
                                               " ssl http2;\n"
                                               "    ssl_certificate " +
                                               setup.certificate.string() +
                                               ";\n"
                                               "    ssl_certificate_key " +
                                               setup.key.string() +
                                               ";\n"
                                               "    keepalive_requests " +
                                               std::to_string(setup.keepalive_requests) +
                                               ";\n"
                                               "    location " +
                                               setup.static_prefix + " { root " +
                                               setup.static_root.string() +
                                               "; }\n"
                                               "    location / {\n"
                                               "      proxy_pass " +
                                               setup.upstream +
                                               ";\n"
                                               "      proxy_http_version 1.1;\n"
                                               "      proxy_ssl_verify off;\n"
                                               "    }\n"
                                               "  }\n"
                                               "}\n");
            // The -e option also catches errors reported before the configuration's own error_log
            // line is read.
            if (process_.start({kNginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                               port_, dir / "output.log"))
                return true;
        }
        return false;
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    // Members are destroyed in reverse order, so the process is stopped before its folder is
    // deleted. Keep the folder declared first.
    TempFolder folder_;
    ServerProcess process_;
    int port_ = 0;
};

// tinyproxy on 127.0.0.1, taking CONNECT to any port.
class Tinyproxy {
public:
    bool start() {
        const std::filesystem::path dir = folder_.path();
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = fake::unused_loopback_port();
            // Without a ConnectPort line tinyproxy allows CONNECT to every port, which the
            // randomly placed test servers need.
            write_text(dir / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                                   "\nListen 127.0.0.1\nTimeout 60\n"
                                                   "MaxClients 100\nAllow 127.0.0.1\n"
                                                   "LogLevel Warning\n");
            // The -d option keeps tinyproxy in the foreground, so the spawned pid remains the
            // server's own.
            if (process_.start({kTinyproxy, "-d", "-c", (dir / "tinyproxy.conf").string()}, port_,
                               dir / "output.log"))
                return true;
        }
        return false;
    }
    // The scheme is http because the client speaks plainly to the proxy, even when it tunnels TLS
    // through CONNECT.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    TempFolder folder_;
    ServerProcess process_;
    int port_ = 0;
};

}  // namespace kestova::testing
