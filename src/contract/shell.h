#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/app_context.h"
#include "contract/invocation.h"
#include "contract/reply.h"
#include "contract/shell_error.h"
#include "contract/termination_signal.h"
#include "contract/window_event.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

struct AppState;

// The ready-made features `run` registers, in registration order.
enum class ShellFeature { Updater, Notification, UrlOpener, Dialog };

enum class MessageLevel { Info, Warning, Error };

using SetupHook = std::function<void()>;
using WindowEventListener = std::function<void(WindowEvent&)>;
// Called on the main thread for every termination signal the process receives.
using TerminationListener = std::function<void(TerminationSignal)>;
// Called on the main thread for every invocation. True: the command is known and its answer
// has been given or will be given. False: unknown; the shell answers command_not_found_text.
using InvokeHandler = std::function<bool(Invocation&)>;

// The window shell as the core sees it. No GTK here: the real window (shell/) and the headless
// driver (tools/headless/) both implement `Shell`.
class Shell {
public:
    virtual ~Shell() = default;

    // Assembly, before run(); `run` calls them in this order: state, setup hook, the four
    // features, window-event listener, termination listener, invoke handler.
    virtual void manage_state(std::shared_ptr<AppState> state) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    virtual void register_feature(ShellFeature feature) = 0;
    virtual void set_window_event_listener(WindowEventListener listener) = 0;
    // From construction on the shell catches the termination signals, so none ends the process
    // at once; each one reaches this listener once the loop runs.
    virtual void set_termination_listener(TerminationListener listener) = 0;
    virtual void set_invoke_handler(InvokeHandler handler) = 0;

    // Runs the event loop on the calling (main) thread: creates the window from the context,
    // calls the setup hook once the loop is ready, delivers invocations and window events.
    // Returns the exit code asked for with request_exit, or why it cannot start.
    virtual Result<int, ShellError> run(const AppContext& context) = 0;

    // From any thread while run() runs.
    // Sends an event to the page; dropped silently when the window is gone.
    virtual void emit_event(std::string_view name, const OrderedJson& payload) = 0;
    // Asks the loop to end with `code`. False when the request could not reach the loop.
    virtual bool request_exit(int code) = 0;
    // The shell's clean-up before the process ends without its loop.
    virtual void clean_up() = 0;
    // Starts another program, detached, and leaves this process running.
    virtual Status<ShellError> start_program(const std::vector<std::string>& argv) = 0;
    // Starts the launcher again with this process's arguments and ends this process.
    virtual void restart() = 0;

    // Features. Each may be called from any thread and waits on the main loop where needed.
    virtual void show_message(std::string_view title, std::string_view text,
                              MessageLevel level) = 0;
    virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
    virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
    virtual std::optional<std::string> pick_file(std::string_view title) = 0;
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual Status<ShellError> open_url(std::string_view url) = 0;
};

}  // namespace kestova
