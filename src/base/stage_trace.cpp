/*
 * Passes the begin and end of each stage to one optional observer. A span asks for an observer
 * once, when it is built, and its destructor reuses that answer, so an End is told only after its
 * Begin.
 */
#include "base/stage_trace.h"

#include <utility>

#include "build_config.h"

namespace kestova {

void StageTrace::set_observer(StageObserver observer) {
    if constexpr (!build::kDevelopment)
        return;
    // Lowered before the swap and raised after it, so that a thread which reads the new true also
    // sees the finished observer_.
    observed_.store(false, std::memory_order_release);
    observer_ = std::move(observer);
    observed_.store(static_cast<bool>(observer_), std::memory_order_release);
}

bool StageTrace::observed() const {
    if constexpr (!build::kDevelopment)
        return false;
    return observed_.load(std::memory_order_acquire);
}

void StageTrace::tell(std::string_view stage, StageEdge edge) const {
    if (observed())
        observer_(stage, edge);
}

StageSpan::StageSpan(const StageTrace& trace, std::string_view stage)
    : trace_(trace), stage_(stage), told_(trace.observed()) {
    if (told_)
        trace_.tell(stage_, StageEdge::Begin);
}

StageSpan::~StageSpan() {
    if (told_)
        trace_.tell(stage_, StageEdge::End);
}

}  // namespace kestova
