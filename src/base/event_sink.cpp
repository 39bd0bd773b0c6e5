#include "base/event_sink.h"
#include "util/console.h"

#include <memory>
#include <mutex>

namespace kestova {
namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const EventSink> sink;
};

SinkSlot& slot() {
    static SinkSlot* instance = new SinkSlot();  // outlives static destructors
    return *instance;
}

}  // namespace

void set_event_sink(EventSink sink) {
    std::shared_ptr<const EventSink> next;
    if (sink) {
        next = std::make_shared<const EventSink>(std::move(sink));
    }
    std::lock_guard lock(slot().mutex);
    slot().sink.swap(next);
}

void emit_event(std::string_view name, const OrderedJson& payload) {
    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (!sink) {
        return;
    }
    // The sink runs outside the lock so that a slow delivery never holds up another thread.
    try {
        (*sink)(name, payload);
    } catch (...) {
        console_err_caught("[diag] delivering the event " + std::string(name) + " threw");
    }
}

void emit_event(std::string_view name, const Json& payload) {
    emit_event(name, OrderedJson(payload));
}

}  // namespace kestova
