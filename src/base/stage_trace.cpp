#include "base/stage_trace.h"

#include <atomic>
#include <utility>

#include "build_config.h"

namespace kestova {
namespace {

StageObserver g_observer;
std::atomic<bool> g_observed{false};

void tell(std::string_view stage, StageEdge edge) {
    if constexpr (!build::kDevelopment)
        return;
    if (g_observed.load(std::memory_order_acquire))
        g_observer(stage, edge);
}

}  // namespace

void set_stage_observer(StageObserver observer) {
    if constexpr (!build::kDevelopment)
        return;
    g_observed.store(false, std::memory_order_release);
    g_observer = std::move(observer);
    g_observed.store(static_cast<bool>(g_observer), std::memory_order_release);
}

StageSpan::StageSpan(std::string_view stage) : stage_(stage) {
    if constexpr (build::kDevelopment) {
        told_ = g_observed.load(std::memory_order_acquire);
        if (told_)
            tell(stage_, StageEdge::Begin);
    }
}

StageSpan::~StageSpan() {
    if (told_)
        tell(stage_, StageEdge::End);
}

}  // namespace kestova
