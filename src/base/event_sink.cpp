#include "base/event_sink.h"

#include "util/console.h"

namespace kestova {

void Events::set_sink(EventSink sink) {
    std::shared_ptr<const EventSink> next;
    if (sink) {
        next = std::make_shared<const EventSink>(std::move(sink));
    }
    std::lock_guard lock(mutex_);
    sink_.swap(next);
}

void Events::emit(std::string_view name, const OrderedJson& payload) const {
    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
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

void Events::emit(std::string_view name, const Json& payload) const {
    emit(name, OrderedJson(payload));
}

}  // namespace kestova
