#include "util/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace kestova {

int UniqueFd::close() {
    if (fd_ < 0)
        return 0;
    int result = ::close(std::exchange(fd_, -1));
    // Linux releases the descriptor even when close reports EINTR.
    if (result != 0 && errno == EINTR)
        return 0;
    return result;
}

void UniqueFd::reset() {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

}  // namespace kestova
