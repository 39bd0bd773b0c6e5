/*
 * Reads records through read_regular_file and moves an entry of the wrong type out of the way,
 * still handing the read's own error to the caller.
 */
#include "base/data_file.h"

#include "platform/set_aside.h"
#include "util/console.h"

namespace kestova {

Result<std::string, RegularFileError> read_data_file(const std::filesystem::path& path,
                                                     std::uint64_t limit) {
    auto content = read_regular_file(path, limit);
    // Other errors leave the entry in place, so an oversized record is not moved.
    if (!content && content.error().kind == RegularFileError::Kind::NotRegular)
        set_aside_damaged_entry(path);
    return content;
}

void set_aside_damaged_entry(const std::filesystem::path& path) {
    auto aside = platform::set_aside(path);
    console_err("[store] " + path.string() + " is not a regular file; " +
                (aside ? "set aside as " + aside->string()
                       : "could not be set aside: " + aside.error().text()));
}

}  // namespace kestova
