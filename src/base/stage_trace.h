#pragma once

#include <functional>
#include <string_view>

// Development builds: an observer told where each stage of an install begins and ends, so that the
// install bench can time them. Without an observer, and in a release build, a span costs nothing.
namespace kestova {

enum class StageEdge { Begin, End };

// Called from any thread; spans of one stage may overlap (a stage run per file on several workers).
using StageObserver = std::function<void(std::string_view stage, StageEdge edge)>;

// Replaces the observer; an empty function removes it. Not for use while an install runs.
void set_stage_observer(StageObserver observer);

// Tells the observer that `stage` begins now and, when the span goes, that it ends.
class StageSpan {
public:
    explicit StageSpan(std::string_view stage);
    ~StageSpan();
    StageSpan(const StageSpan&) = delete;
    StageSpan& operator=(const StageSpan&) = delete;

private:
    std::string_view stage_;
    bool told_ = false;
};

}  // namespace kestova
