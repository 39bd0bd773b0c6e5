#pragma once

#include <string_view>

// Development builds: the moments of the start-up up to the first paint, printed as
// "[dev] stage MS begin|end|at NAME" with MS the monotonic clock in milliseconds (the clock a
// benchmark's own monotonic clock reads), so the start-up bench can tell where the time goes.
// Without start_startup_trace, and in a release build, nothing is printed.
namespace kestova {
class StageTrace;
}

namespace kestova::shell {

// From the start of main: prints the stage spans of the whole program (told to `stages`, the run's
// trace) and the moments below.
void start_startup_trace(StageTrace& stages);
// Stops printing: after the first paint, the rest of the run is not the start-up.
void stop_startup_trace();
// A moment without a span: a load event, the window shown, the page's first frame.
void trace_moment(std::string_view name);

}  // namespace kestova::shell
