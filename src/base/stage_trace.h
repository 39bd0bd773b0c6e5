#pragma once

#include <atomic>
#include <functional>
#include <string_view>

// Development builds: an observer told where each stage of an install or of the start-up begins
// and ends, so that the benches can time them. Without an observer, and in a release build, a span
// costs nothing.
namespace kestova {

enum class StageEdge { Begin, End };

// Called from any thread; spans of one stage may overlap (a stage run per file on several workers).
using StageObserver = std::function<void(std::string_view stage, StageEdge edge)>;

class StageTrace {
public:
    // Replaces the observer; an empty function removes it. Not while a span of this trace is open.
    void set_observer(StageObserver observer);

private:
    friend class StageSpan;
    bool observed() const;
    void tell(std::string_view stage, StageEdge edge) const;

    StageObserver observer_;
    std::atomic<bool> observed_{false};
};

// Tells the trace's observer that `stage` begins now and, when the span goes, that it ends.
class StageSpan {
public:
    StageSpan(const StageTrace& trace, std::string_view stage);
    ~StageSpan();
    StageSpan(const StageSpan&) = delete;
    StageSpan& operator=(const StageSpan&) = delete;

private:
    const StageTrace& trace_;
    std::string_view stage_;
    bool told_ = false;
};

}  // namespace kestova
