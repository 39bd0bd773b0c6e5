/*
 * Writes and reads whole files through POSIX calls, handing failures back as IoError. An atomic
 * write fills and flushes a sibling, then renames it over the target, so a reader finds the old
 * content or the new, not a mix. A plain write takes the same checked steps on the target itself.
 */
#include "util/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace kestova {

namespace {

mode_t creation_mode(FileMode mode) {
    return mode == FileMode::OwnerOnly ? 0600 : 0666;
}

Status<IoError> write_all(int fd, std::string_view bytes) {
    // write may take fewer bytes than asked, so the loop goes on with the rest: 10 bytes with 4
    // taken leave 6.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal came before any byte was written; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return fail(IoError::last("write"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Create or truncate, write, flush to the device, close; every step checked.
Status<IoError> write_flushed(const std::filesystem::path& path, std::string_view bytes,
                              FileMode mode) {
    UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, creation_mode(mode)));
    if (!file)
        return fail(IoError::last(path.string()));
    if (auto written = write_all(file.get(), bytes); !written)
        return written;
    // Has to precede the rename in write_file_atomic: otherwise a power cut could leave the
    // target's name on content that never reached the device.
    if (::fsync(file.get()) != 0)
        return fail(IoError::last("fsync"));
    // Closed here because a destructor has no way to return the error.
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
    std::filesystem::path sibling = target;
    sibling.replace_extension(suffix == SiblingSuffix::Tmp ? "tmp" : "json.tmp");
    return sibling;
}

Status<IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  SiblingSuffix suffix, FileMode mode, OnFailure on_failure) {
    // The sibling lies in the target's own folder, as rename can't cross file systems.
    std::filesystem::path sibling = sibling_temp_path(target, suffix);
    auto written = write_flushed(sibling, bytes, mode);
    if (written && ::rename(sibling.c_str(), target.c_str()) == 0) {
        flush_folder(target.parent_path());
        return {};
    }
    // Taken before unlink, which may set errno anew.
    IoError error = written ? IoError::last("rename") : written.error();
    if (on_failure == OnFailure::RemoveSibling)
        ::unlink(sibling.c_str());
    return fail(std::move(error));
}

// The target is truncated first, so a failure can leave it empty or short.
Status<IoError> write_file(const std::filesystem::path& target, std::string_view bytes,
                           FileMode mode) {
    return write_flushed(target, bytes, mode);
}

Status<IoError> read_file_chunks(const std::filesystem::path& path,
                                 const std::function<void(std::string_view)>& consume) {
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
        // The view holds only during this call, as the next read reuses the buffer. An empty file
        // ends the loop without a call.
        consume(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
    std::string content;
    std::error_code ec;
    // Just a hint for the reservation: if the size can't be had, the read below still decides.
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0)
        content.reserve(static_cast<std::size_t>(size));
    auto read = read_file_chunks(path, [&](std::string_view piece) { content.append(piece); });
    if (!read)
        return fail(read.error());
    return content;
}

}  // namespace kestova
