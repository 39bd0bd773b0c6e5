#pragma once

#include <string>
#include <string_view>

namespace kestova {

// An operating-system failure, shown by its own text (strerror of the errno).
struct IoError {
    int code = 0;         // errno value; 0 when the failure has no errno
    std::string context;  // optional detail for logs; not part of text()

    static IoError from_errno(int code, std::string context = {});
    static IoError last(std::string context = {});  // from the current errno

    // The operating system's own text, e.g. "No such file or directory".
    std::string text() const;
};

// The Persian words for the common causes of a failed file operation (a full or read-only disk,
// a refused permission, a name too long, a file in use); empty for any other errno.
std::string_view persian_cause(int code);

// `words`, the system's own text of a failure whose errno is `code`, led by its Persian cause
// when it has one: "فضای دیسک کافی نیست (io error: No space left on device)".
std::string with_persian_cause(int code, std::string words);

}  // namespace kestova
