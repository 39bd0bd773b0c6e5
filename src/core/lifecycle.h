#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "contract/app_state.h"
#include "contract/shell.h"

namespace kestova {

class Env;

// The modules' work the setup hook and the shutdown run, given when the lifecycle is built;
// each default does nothing.
struct LifecycleSteps {
    // Starts the diagnostics uploader as a detached task.
    std::function<void(const std::shared_ptr<ApiClient>&)> spawn_event_uploader =
        [](const std::shared_ptr<ApiClient>&) {};
    // Ends every running game and rolls back non-persistent deployments; the problem texts.
    std::function<std::vector<std::string>(const std::shared_ptr<AppState>&)> stop_running_games =
        [](const std::shared_ptr<AppState>&) { return std::vector<std::string>{}; };
    // Sends at most one batch of the diagnostics outbox. Blocking.
    std::function<void(const std::shared_ptr<ApiClient>&)> flush_events =
        [](const std::shared_ptr<ApiClient>&) {};
    // Rolls back every journal of the journals folder of `env` whose session id is not in `skip`.
    std::function<std::vector<std::string>(Env& env, const std::set<std::string>& skip)>
        recover_journals =
            [](Env&, const std::set<std::string>&) { return std::vector<std::string>{}; };
};

// The setup hook, the window-event listener, the termination listener and the shutdown task of
// one run, built once by start-up. Tasks it starts hold it by their own handle.
class Lifecycle : public std::enable_shared_from_this<Lifecycle> {
public:
    Lifecycle(Shell& shell, Env& env, std::shared_ptr<AppState> state, LifecycleSteps steps)
        : shell_(shell), env_(env), state_(std::move(state)), steps_(std::move(steps)) {}

    // The setup hook: starts the diagnostics uploader, at most once.
    void setup();

    // A close request is always prevented and starts the shutdown task; a close request while a
    // shutdown runs starts nothing new. Other events change nothing.
    void on_window_event(WindowEvent& event);

    // A termination signal starts the same shutdown as a close request, after the line
    // "[shutdown] SIGTERM received" (or SIGHUP, SIGINT); a signal while a shutdown runs starts
    // nothing new.
    void on_termination_signal(TerminationSignal signal);

    // The shutdown task: stops running games, flushes diagnostics under 5 seconds, rolls back the
    // journals left, then asks the shell to exit with code 0.
    void shutdown();

private:
    // Starts `shutdown` as a detached task on the runtime.
    void spawn_shutdown();

    Shell& shell_;
    Env& env_;
    std::shared_ptr<AppState> state_;
    LifecycleSteps steps_;
    std::atomic<bool> uploader_started_{false};
    // Only one shutdown task per run, so two never walk the same journals at once.
    std::atomic<bool> shutdown_started_{false};
};

}  // namespace kestova
