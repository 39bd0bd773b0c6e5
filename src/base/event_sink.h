#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/json.h"

namespace kestova {

// Delivers one event to the page. The payload keeps the key order it was built with.
using EventSink = std::function<void(std::string_view name, const OrderedJson& payload)>;

// The events of one run to the page, through the sink the shell fills.
class Events {
public:
    // Replaces the sink; an empty function removes it. Thread-safe.
    void set_sink(EventSink sink);

    // Sent and forgotten: with no sink the event is dropped silently. Thread-safe; a sink that
    // throws loses only its event.
    void emit(std::string_view name, const OrderedJson& payload) const;
    // Objects built key by key (keys in byte order).
    void emit(std::string_view name, const Json& payload) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const EventSink> sink_;
};

}  // namespace kestova
