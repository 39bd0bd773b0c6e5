#include "platform/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/write_all_linux.h"
#include "util/try.h"
#include "util/unique_fd.h"

// The data folder's own files, past the counting, the recorder and the trace, and the reads.
namespace kestova {

namespace {

constexpr std::size_t kDirectBlock = 4096;

mode_t creation_mode(FileMode mode) {
    switch (mode) {
        case FileMode::OwnerOnly:
            return 0600;
        case FileMode::Program:
            return 0700;
        case FileMode::Ordinary:
            break;
    }
    return 0666;
}

// Writes the whole blocks of a block-aligned buffer with O_DIRECT: for a large program the copy
// into the page cache costs more than the disk write itself. Answers what is left to write the
// usual way; everything when the buffer is not aligned or the file system refuses direct writes.
Result<std::string_view, IoError> write_direct(int fd, std::string_view bytes) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectBlock != 0 ||
        bytes.size() < kDirectBlock || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0)
        return bytes;
    while (bytes.size() >= kDirectBlock) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size() / kDirectBlock * kDirectBlock);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EINVAL)
            return fail(IoError::last("write"));
        if (written > 0)
            bytes.remove_prefix(static_cast<std::size_t>(written));
        if (written <= 0 || static_cast<std::size_t>(written) % kDirectBlock != 0)
            break;  // not for this file system: the rest the usual way
    }
    if (::fcntl(fd, F_SETFL, flags) != 0)
        return fail(IoError::last("fcntl"));
    return bytes;
}

// Create or truncate, write, flush to the device (unless Unflushed), close; every step checked.
// Opened without blocking, so a FIFO at the path fails at once instead of waiting for a reader.
Status<IoError> write_flushed(const std::filesystem::path& path, std::string_view bytes,
                              FileMode mode, Durability durability = Durability::Flushed) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK,
                         creation_mode(mode)));
    if (!file)
        return fail(IoError::last(path.string()));
    // The umask must not take the owner's execute bit from a program.
    if (mode == FileMode::Program && ::fchmod(file.get(), 0700) != 0)
        return fail(IoError::last("fchmod"));
    auto rest = TRY(write_direct(file.get(), bytes));
    if (auto written = platform::write_all(file.get(), rest); !written)
        return written;
    if (durability == Durability::Flushed && ::fsync(file.get()) != 0)
        return fail(IoError::last("fsync"));
    if (file.close() != 0)
        return fail(IoError::last("close"));
    return {};
}

// Makes a finished rename survive a power cut; best effort, as not every file system allows it.
void flush_folder(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
}

}  // namespace

std::filesystem::path sibling_temp_path(const std::filesystem::path& target, SiblingSuffix suffix) {
    if (suffix == SiblingSuffix::HiddenTmp)
        return target.parent_path() / ("." + target.filename().string() + ".tmp");
    std::filesystem::path sibling = target;
    sibling.replace_extension(suffix == SiblingSuffix::Tmp ? "tmp" : "json.tmp");
    return sibling;
}

Status<IoError> Env::write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                       SiblingSuffix suffix, FileMode mode, OnFailure on_failure,
                                       Durability durability) {
    std::filesystem::path sibling = sibling_temp_path(target, suffix);
    auto written = write_flushed(sibling, bytes, mode, durability);
    if (written && ::rename(sibling.c_str(), target.c_str()) == 0) {
        if (durability == Durability::Flushed)
            flush_folder(target.parent_path());
        return {};
    }
    IoError error = written ? IoError::last("rename") : written.error();
    if (on_failure == OnFailure::RemoveSibling)
        ::unlink(sibling.c_str());
    return fail(std::move(error));
}

Status<IoError> Env::write_file_synced(const std::filesystem::path& target, std::string_view bytes,
                                       FileMode mode) {
    return write_flushed(target, bytes, mode);
}

Status<IoError> Env::read_file_chunks(const std::filesystem::path& path,
                                      const std::function<void(std::string_view)>& consume) const {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return fail(IoError::last(path.string()));
    char buffer[1 << 16];
    while (true) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last(path.string()));
        }
        if (count == 0)
            return {};
        consume(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
}

Result<std::string, IoError> Env::read_file(const std::filesystem::path& path) const {
    std::string content;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0)
        content.reserve(static_cast<std::size_t>(size));
    TRY(read_file_chunks(path, [&](std::string_view piece) { content.append(piece); }));
    return content;
}

}  // namespace kestova
