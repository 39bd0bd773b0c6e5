#include "api/throttle_events.h"

namespace kestova {

void record_server_backoff_event(std::uint64_t) {}
void record_refusal_event(RefusalReason, std::string_view) {}

}  // namespace kestova
