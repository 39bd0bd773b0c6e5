#pragma once

#include <string>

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

}  // namespace kestova
