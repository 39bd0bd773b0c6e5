#pragma once

#include <cstdint>
#include <string_view>

#include "api/governor.h"

namespace kestova {

class DiagLog;

// The throttle_tripped events of the cool-down and of the pass-through refusals.
void record_server_backoff_event(DiagLog& log, std::uint64_t remaining_secs);
void record_refusal_event(DiagLog& log, RefusalReason reason, std::string_view path);

}  // namespace kestova
