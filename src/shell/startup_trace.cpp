/*
 * Prints stage edges and single moments of the start-up to the console while one atomic flag is
 * on. start_startup_trace raises the flag and hooks the stage observer; stop_startup_trace lowers
 * it, which silences both the observer and trace_moment.
 */
#include "shell/startup_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/stage_trace.h"
#include "build_config.h"
#include "util/console.h"

namespace kestova::shell {

namespace {

std::atomic<bool> g_tracing{false};

void print(std::string_view edge, std::string_view name) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", std::chrono::duration<double, std::milli>(now).count());
    console_out(std::string("[dev] stage ") + ms + " " + std::string(edge) + " " +
                std::string(name));
}

}  // namespace

void start_startup_trace(StageTrace& stages) {
    if constexpr (!build::kDevelopment)
        return;
    // Raised before the observer is installed, so that the first stage it hears of is already
    // printed.
    g_tracing.store(true);
    // Stays set once tracing stops: replacing it could race a span of another thread.
    stages.set_observer([](std::string_view stage, StageEdge edge) {
        if (g_tracing.load())
            print(edge == StageEdge::Begin ? "begin" : "end", stage);
    });
    print("at", "main");
}

void stop_startup_trace() {
    g_tracing.store(false);
}

void trace_moment(std::string_view name) {
    if (g_tracing.load())
        print("at", name);
}

}  // namespace kestova::shell
