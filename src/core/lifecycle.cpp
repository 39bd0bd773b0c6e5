#include "core/lifecycle.h"

#include <atomic>
#include <chrono>

#include "base/diag.h"
#include "base/process_exit.h"
#include "contract/core_hooks.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"

namespace kestova {

namespace {

std::atomic<bool> uploader_started{false};
// Only one shutdown task per process, so two never walk the same journals at once.
std::atomic<bool> shutdown_started{false};

constexpr auto kFlushLimit = std::chrono::seconds(5);

std::string_view signal_name(TerminationSignal signal) {
    switch (signal) {
        case TerminationSignal::Terminate:
            return "SIGTERM";
        case TerminationSignal::HangUp:
            return "SIGHUP";
        case TerminationSignal::Interrupt:
            return "SIGINT";
    }
    return "signal";
}

}  // namespace

void setup(const AppHandle& app) {
    if (!uploader_started.exchange(true)) {
        core_hooks().spawn_event_uploader(app.state->api);
    }
}

void on_window_event(const AppHandle& app, WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) {
        return;
    }
    event.prevent_close();
    if (!shutdown_started.exchange(true)) {
        spawn_shutdown(app);
    }
}

void on_termination_signal(const AppHandle& app, TerminationSignal signal) {
    if (shutdown_started.exchange(true)) {
        return;
    }
    console_out("[shutdown] " + std::string(signal_name(signal)) + " received");
    spawn_shutdown(app);
}

void spawn_shutdown(const AppHandle& app) {
    runtime::post_blocking([app] { shutdown(app); });
}

void shutdown(const AppHandle& app) {
    CoreHooks& hooks = core_hooks();
    const std::vector<std::string> problems = hooks.stop_running_games(app.state);
    for (const std::string& problem : problems) {
        console_err("[shutdown] restore problem: " + problem);
    }
    if (!problems.empty()) {
        record_event_as(EventKind::restore_failed, Severity::error,
                        "a game folder could not be fully restored at shutdown",
                        Json{{"problems", problems.size()}});
    }

    // An unfinished send is abandoned (its handle dropped) when the limit passes.
    auto flush = runtime::spawn_blocking(
        [flush_events = hooks.flush_events, api = app.state->api] { flush_events(api); });
    discard(flush.join_for(kFlushLimit), "abandoned at the limit");

    for (const std::string& line : hooks.recover_journals({})) {
        console_out("[shutdown] " + line);
    }

    if (!app.shell->request_exit(0)) {
        app.shell->clean_up();
        flush_and_exit(0);
    }
}

}  // namespace kestova
