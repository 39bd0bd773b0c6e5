#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/env.h"
#include "platform/regular_file.h"
#include "platform/secret_file.h"
#include "util/discard.h"
#include "util/unique_fd.h"

namespace kestova::platform {

namespace {

using Kind = SecretFileError::Kind;

// How long a short file is given to be completed by the process that created it.
constexpr auto kWriteWait = std::chrono::milliseconds(500);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

SecretFileError error(Kind kind, int code = 0) {
    return SecretFileError{kind, code};
}

// One read of the whole file: the bytes, or an error; a short file is returned as it is.
Result<std::string, SecretFileError> read_once(const std::filesystem::path& path,
                                               std::size_t size) {
    auto opened = open_regular_file(path);
    if (!opened) {
        const RegularFileError& failure = opened.error();
        if (failure.kind == RegularFileError::Kind::NotRegular)
            return fail(error(Kind::NotRegular));
        return fail(error(failure.missing() ? Kind::Missing : Kind::Unreadable, failure.io.code));
    }
    const UniqueFd& file = opened->fd;
    std::string bytes(size + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        ssize_t count = ::read(file.get(), bytes.data() + have, bytes.size() - have);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(error(Kind::Unreadable, errno));
        }
        if (count == 0)
            break;
        have += static_cast<std::size_t>(count);
    }
    if (have > size)
        return fail(error(Kind::Malformed));
    bytes.resize(have);
    return bytes;
}

Result<std::string, SecretFileError> read_waiting(const std::filesystem::path& path,
                                                  std::size_t size) {
    auto deadline = std::chrono::steady_clock::now() + kWriteWait;
    while (true) {
        auto read = read_once(path, size);
        if (!read)
            return read;
        if (read->size() == size)
            return read;
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(error(Kind::Malformed));
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

std::string SecretFileError::text() const {
    switch (kind) {
        case Kind::Missing:
            return "secret file missing";
        case Kind::Unreadable:
            return "secret file unreadable (code " + std::to_string(code) + ")";
        case Kind::Malformed:
            return "secret file malformed";
        case Kind::CreateFailed:
            return "secret file could not be created (code " + std::to_string(code) + ")";
        case Kind::NotRegular:
            return "secret file is not a regular file";
    }
    return "secret file error";
}

Result<std::string, SecretFileError> read_secret_file(const std::filesystem::path& path,
                                                      std::size_t size) {
    return read_waiting(path, size);
}

Result<std::string, SecretFileError> read_or_create_secret_file(Env& env,
                                                                const std::filesystem::path& path,
                                                                std::string_view fresh) {
    auto existing = read_waiting(path, fresh.size());
    if (existing || existing.error().kind != Kind::Missing)
        return existing;

    // The secret is written whole to a private sibling first and then linked into place, so
    // the file under its final name is never seen short, even after a crash mid-write; the link
    // fails with EEXIST when another process got there first. Through the Env, so that the
    // power-cut replay sees it made.
    std::filesystem::path staging;
    fileops::File file;
    for (int n = 0;; ++n) {
        staging = path.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        auto created = env.open_for_write(staging, fileops::OpenMode::CreateNew, 0600);
        if (created) {
            file = std::move(created).value();
            break;
        }
        if (created.error().code != EEXIST || n >= 100)
            return fail(error(Kind::CreateFailed, created.error().code));
    }
    auto written = env.set_mode(file, 0600);
    if (written)
        written = env.write_all(file, fresh);
    if (written)
        written = env.flush(file);
    file.close();
    if (!written) {
        env.remove_leftover(staging);
        return fail(error(Kind::CreateFailed, written.error().code));
    }
    auto linked = env.link_file(staging, path);
    env.remove_leftover(staging);
    if (!linked) {
        // Another process won the race: its secret is the one.
        if (linked.error().code == EEXIST)
            return read_waiting(path, fresh.size());
        return fail(error(Kind::CreateFailed, linked.error().code));
    }
    discard(env.sync_path(path.parent_path()), "best effort");
    return std::string(fresh);
}

}  // namespace kestova::platform
