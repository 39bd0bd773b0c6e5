#pragma once

#include <string_view>

namespace kestova {

// Every console line of the program goes through these: one process-wide lock orders all lines
// on both streams, and each line is flushed at once. A missing stream drops the line silently.
void console_out(std::string_view line);
void console_err(std::string_view line);

}  // namespace kestova
