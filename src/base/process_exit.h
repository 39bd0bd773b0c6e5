#pragma once

namespace kestova {

// Flushes standard output and standard error and ends the process without running static
// destructors, so no destructor runs under live tasks. Every place the launcher ends goes
// through here.
[[noreturn]] void flush_and_exit(int code);

}  // namespace kestova
