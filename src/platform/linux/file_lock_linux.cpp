/*
 * Opens lock files, tries to lock them without waiting, and waits for a FIFO's writer.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "util/discard.h"

namespace kestova::platform {

Result<UniqueFd, IoError> open_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return fail(IoError::last(path.string()));
    return fd;
}

// The lock belongs to the open file, so the caller must keep `file` open while it needs the lock.
LockAttempt try_lock_exclusive(const UniqueFd& file) {
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
        return LockAttempt::Locked;
    // An interrupted try counts as held, so the caller may simply try again.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return LockAttempt::HeldElsewhere;
    return LockAttempt::Failed;
}

void wait_for_fifo_writer(const std::filesystem::path& path) {
    discard(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), "opened only to wait");
}

}  // namespace kestova::platform
