/*
 * Wraps errno values as IoError and finds words for them: the system's own text, led by a Persian
 * cause for the common file failures.
 */
#include "util/io_error.h"

#include <cerrno>
#include <system_error>

namespace kestova {

IoError IoError::from_errno(int code, std::string context) {
    return IoError{code, std::move(context)};
}

// Has to run before another call can change errno.
IoError IoError::last(std::string context) {
    return from_errno(errno, std::move(context));
}

std::string IoError::text() const {
    if (code == 0)
        return "unknown error";
    return std::generic_category().message(code);
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view persian_cause(int code) {
    switch (code) {
        case ENOSPC:
        case EDQUOT:
            return "فضای دیسک کافی نیست";
        case EROFS:
            return "دیسک فقط‌خواندنی است";
        case EACCES:
        case EPERM:
            return "اجازهٔ دسترسی به فایل نیست";
        case ENAMETOOLONG:
            return "نام فایل بیش از حد طولانی است";
        case EBUSY:
        case ETXTBSY:
            return "فایل در حال استفاده است";
        default:
            return {};
    }
}

std::string with_persian_cause(int code, std::string words) {
    const std::string_view cause = persian_cause(code);
    // A code without a Persian cause, such as ENOENT, leaves the words unchanged.
    if (cause.empty())
        return words;
    return std::string(cause) + " (" + words + ")";
}

}  // namespace kestova
