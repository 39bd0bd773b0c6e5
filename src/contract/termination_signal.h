#pragma once

namespace kestova {

// A request from outside the window to end the process: SIGTERM (`kill`, a logout), SIGHUP (the
// session or terminal went away) or SIGINT (Ctrl+C).
enum class TerminationSignal { Terminate, HangUp, Interrupt };

}  // namespace kestova
