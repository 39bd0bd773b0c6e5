#pragma once

#include "base/diag.h"
#include "base/event_sink.h"
#include "base/stage_trace.h"

namespace kestova {

// What a run tells about itself: the diagnostics log, the events to the page and the stage trace.
// The program's main builds one for the whole run and start-up hands it down; a test builds its
// own.
struct Diagnostics {
    DiagLog log;
    Events events;
    StageTrace stages;
};

}  // namespace kestova
