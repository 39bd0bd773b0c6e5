// The test CA and server certificate, made by the openssl command. P-256 keys: RSA key
// generation takes about a second, which every test process would pay.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "fake-server/fake_server.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that openssl runs
// with the environment of this process.
extern char** environ;

namespace kestova::fake {

namespace {

namespace fs = std::filesystem;

// Runs openssl without a shell; its chatter goes to log.
Status<FakeServerError> run_openssl(std::vector<std::string> args, const fs::path& log) {
    // The program name becomes argv[0], which is why the failure message below finds the
    // subcommand, such as "req", at args[1].
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These pointers lead into the strings of args, so args must not change until the spawn is
        // done. The null pointer after the loop ends the list, as exec requires.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input from /dev/null means openssl can never wait on a terminal for an answer. Output is
    // appended, so the log collects the runs of one set, and standard error is pointed at the same
    // file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return fail(FakeServerError{"the openssl command could not be started"});
    }
    int status = 0;
    // A signal can interrupt the wait while the child is still running, so EINTR only means
    // waiting again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(FakeServerError{"waiting for openssl failed"});
        }
    }
    // Death by a signal counts as failure too, since an exit status exists only when WIFEXITED
    // holds.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(FakeServerError{"openssl " + args[1] + " failed; see " + log.string()});
    }
    return {};
}

bool complete_set(const fs::path& dir) {
    std::error_code ec;
    for (const char* name : {"ca.pem", "server.pem", "server.key"}) {
        // file_size reports a missing file through ec and an empty one as 0; either makes the set
        // incomplete.
        if (fs::file_size(dir / name, ec) == 0 || ec) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Leaves ca.pem, server.pem and server.key in dir. A complete set already there is kept and
// openssl is not run. Otherwise a self-signed CA is made, then a server key with its signing
// request, and the CA signs that request with the extensions written to ext.cnf.
Status<FakeServerError> ensure_test_certificates(const fs::path& dir,
                                                 const std::vector<std::string>& host_names) {
    // Servers of one process that share a folder must not mix two CAs.
    static std::mutex making;
    // Held through the check as well as the making, so a second caller waits and then finds the
    // finished set.
    std::lock_guard lock(making);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return fail(FakeServerError{"could not create " + dir.string() + ": " + ec.message()});
    }
    if (complete_set(dir)) {
        return {};
    }

    const fs::path work = dir / "certs-work";
    // Clears what an earlier failed run may have left, since the error returns below do not clean
    // up the work folder.
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec) {
        return fail(FakeServerError{"could not create " + work.string() + ": " + ec.message()});
    }
    const fs::path log = dir / "openssl.log";
    auto at = [&](const char* name) { return (work / name).string(); };

    if (auto r = run_openssl(
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "30", "-subj",
             "/CN=Kestova Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            log);
        !r) {
        return r;
    }
    if (auto r = run_openssl(
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=localhost"},
            log);
        !r) {
        return r;
    }
    {
        std::ofstream ext(work / "ext.cnf");
        ext << "subjectAltName=DNS:localhost,IP:127.0.0.1";
        for (const auto& name : host_names) {
            ext << ",DNS:" << name;
        }
        ext << "\n"
               "basicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
        if (!ext) {
            return fail(FakeServerError{"could not write " + at("ext.cnf")});
        }
    }
    // The extensions are supplied at signing because openssl x509 -req does not by default copy
    // them from the request.
    if (auto r = run_openssl(
            {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
             "-CAcreateserial", "-out", at("server.pem"), "-days", "30", "-extfile", at("ext.cnf")},
            log);
        !r) {
        return r;
    }
    // server.pem moves last: a folder holding it holds the whole set.
    for (const char* name : {"ca.pem", "server.key", "server.pem"}) {
        // The work folder lies inside dir, so each move is a rename within one file system and no
        // half-copied file appears.
        fs::rename(work / name, dir / name, ec);
        if (ec) {
            return fail(FakeServerError{"could not move " + std::string(name) + " into " +
                                        dir.string() + ": " + ec.message()});
        }
    }
    // The CA key is not needed once the one server certificate is signed.
    fs::remove_all(work, ec);
    // Removed only on success: the error from run_openssl points the reader to this log.
    fs::remove(log, ec);
    return {};
}

}  // namespace kestova::fake
