#pragma once

#include <memory>

#include "core/app_state.h"
#include "core/shell.h"

namespace kestova {

// What the setup hook, the window-event listener and the shutdown task reach the application
// through.
struct AppHandle {
    Shell* shell = nullptr;
    std::shared_ptr<AppState> state;
};

// The setup hook: starts the diagnostics uploader, at most once per process.
void setup(const AppHandle& app);

// The window-event listener: a close request is always prevented and starts the shutdown
// task; a close request while a shutdown runs starts nothing new. Other events change nothing.
void on_window_event(const AppHandle& app, WindowEvent& event);

// A termination signal starts the same shutdown as a close request, after the line
// "[shutdown] SIGTERM received" (or SIGHUP, SIGINT); a signal while a shutdown runs starts
// nothing new.
void on_termination_signal(const AppHandle& app, TerminationSignal signal);

// Starts `shutdown` as a detached task on the runtime.
void spawn_shutdown(const AppHandle& app);

// The shutdown task: stops running games, flushes diagnostics under 5 seconds, rolls back the
// journals left, then asks the shell to exit with code 0.
void shutdown(const AppHandle& app);

}  // namespace kestova
