#pragma once

#include <functional>
#include <string_view>

#include "util/json.h"

namespace kestova {

// Events to the page travel through one process-wide sink that the shell fills. The payload
// keeps the key order it was built with.
using EventSink = std::function<void(std::string_view name, const OrderedJson& payload)>;

// Replaces the sink; an empty function removes it. Thread-safe.
void set_event_sink(EventSink sink);

// Sent and forgotten: with no sink the event is dropped silently. Thread-safe; a sink that
// throws loses only its event.
void emit_event(std::string_view name, const OrderedJson& payload);
// Objects built key by key (keys in byte order).
void emit_event(std::string_view name, const Json& payload);

}  // namespace kestova
