#pragma once

#include <string_view>

namespace kestova {

// Every console line of the program goes through these: one process-wide lock orders all lines
// on both streams, and each line is flushed at once. A missing stream drops the line silently.
void console_out(std::string_view line);
void console_err(std::string_view line);
// Only inside a catch block: prints "{prefix}: {what the caught exception says}" to standard
// error, so that no exception ends unseen.
void console_err_caught(std::string_view prefix);

}  // namespace kestova
