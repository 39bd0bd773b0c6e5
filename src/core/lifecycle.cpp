/*
 * Runs a launcher's setup and its orderly end. Close requests and termination signals meet at one
 * atomic flag, and whichever sets it first posts the shutdown to the blocking pool, so the calling
 * thread does not wait for it.
 */
#include "core/lifecycle.h"

#include <chrono>

#include "base/diag.h"
#include "base/process_exit.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"

namespace kestova {

namespace {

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

void Lifecycle::setup() {
    if (!uploader_started_.exchange(true)) {
        steps_.spawn_event_uploader(state_->api);
    }
}

void Lifecycle::on_window_event(WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) {
        return;
    }
    // Prevented even while a shutdown runs, so the window stays until that task ends the loop.
    event.prevent_close();
    if (!shutdown_started_.exchange(true)) {
        spawn_shutdown();
    }
}

void Lifecycle::on_termination_signal(TerminationSignal signal) {
    if (shutdown_started_.exchange(true)) {
        return;
    }
    console_out("[shutdown] " + std::string(signal_name(signal)) + " received");
    spawn_shutdown();
}

void Lifecycle::spawn_shutdown() {
    // The task's own handle keeps this object alive; shared_from_this needs the object to be owned
    // by a shared_ptr already.
    runtime::post_blocking([self = shared_from_this()] { self->shutdown(); });
}

void Lifecycle::shutdown() {
    const std::vector<std::string> problems = steps_.stop_running_games(state_);
    for (const std::string& problem : problems) {
        console_err("[shutdown] restore problem: " + problem);
    }
    // Recorded before the flush below, and with only the number of problems, not their texts.
    if (!problems.empty()) {
        record_event_as(state_->diagnostics->log, EventKind::restore_failed, Severity::error,
                        "a game folder could not be fully restored at shutdown",
                        Json{{"problems", problems.size()}});
    }

    // An unfinished send is abandoned (its handle dropped) when the limit passes.
    auto flush = runtime::spawn_blocking(
        [flush_events = steps_.flush_events, api = state_->api] { flush_events(api); });
    discard(flush.join_for(kFlushLimit), "abandoned at the limit");

    for (const std::string& line : steps_.recover_journals(env_, {})) {
        console_out("[shutdown] " + line);
    }

    // When the loop cannot be reached, nothing else would end the process, so clean up and exit
    // from here.
    if (!shell_.request_exit(0)) {
        shell_.clean_up();
        flush_and_exit(0);
    }
}

}  // namespace kestova
