#include "util/io_error.h"

#include <cerrno>
#include <system_error>

namespace kestova {

IoError IoError::from_errno(int code, std::string context) {
    return IoError{code, std::move(context)};
}

IoError IoError::last(std::string context) {
    return from_errno(errno, std::move(context));
}

std::string IoError::text() const {
    if (code == 0)
        return "unknown error";
    return std::generic_category().message(code);
}

}  // namespace kestova
