#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

// The window shell as the core sees it. No GTK here: the real window (shell/) and the headless
// driver (tools/headless/) both implement `Shell`.
namespace kestova {

struct AppState;

// One answer of a command: a JSON value, an error text (sent to the page as a plain JSON
// string), or raw bytes. `NoAnswer` is for a body after which the process ends (restart,
// update): the command then gets no answer at all.
class Reply {
public:
    enum class Kind { Value, Error, Bytes, NoAnswer };

    static Reply value(OrderedJson v) { return Reply(Kind::Value, std::move(v), {}); }
    static Reply value(const Json& v) { return Reply(Kind::Value, OrderedJson(v), {}); }
    static Reply value(std::nullptr_t) { return Reply(Kind::Value, nullptr, {}); }
    static Reply error(std::string text) { return Reply(Kind::Error, nullptr, std::move(text)); }
    static Reply bytes(std::string data) { return Reply(Kind::Bytes, nullptr, std::move(data)); }
    static Reply no_answer() { return Reply(Kind::NoAnswer, nullptr, {}); }

    Kind kind() const { return kind_; }
    const OrderedJson& json() const { return json_; }
    // The error text for Kind::Error, the bytes for Kind::Bytes.
    const std::string& text() const { return text_; }

private:
    Reply(Kind kind, OrderedJson json, std::string text)
        : kind_(kind), json_(std::move(json)), text_(std::move(text)) {}
    Kind kind_;
    OrderedJson json_;
    std::string text_;
};

// The answer channel of one invocation. Copies share one channel; the first answer is
// delivered and every later one is dropped, so a command can never answer twice. A Reply of
// kind NoAnswer delivers nothing and leaves the channel open.
class Responder {
public:
    using Deliver = std::function<void(Reply)>;

    Responder() = default;
    explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

    // True when this call delivered the answer.
    bool answer(Reply reply) const {
        if (!state_ || reply.kind() == Reply::Kind::NoAnswer) {
            return false;
        }
        if (state_->answered.exchange(true)) {
            return false;
        }
        state_->deliver(std::move(reply));
        return true;
    }
    bool answered() const { return state_ && state_->answered.load(); }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        Deliver deliver;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

// One named command from the page.
struct Invocation {
    std::string command;
    Json args = Json::object();
    Responder responder;
};

// The shell's own answer texts (both shells use them byte for byte).
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command);

enum class WindowEventKind { CloseRequested, Other };

// A window event handed to the listener. A close request is prevented by calling
// prevent_close(); otherwise the shell closes the window.
struct WindowEvent {
    std::string window = "main";
    WindowEventKind kind = WindowEventKind::Other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

// A request from outside the window to end the process: SIGTERM (`kill`, a logout), SIGHUP (the
// session or terminal went away) or SIGINT (Ctrl+C).
enum class TerminationSignal { Terminate, HangUp, Interrupt };

// The ready-made features `run` registers, in registration order.
enum class ShellFeature { Updater, Notification, UrlOpener, Dialog };

// The compiled application context the shell runs with. The window shell may extend it.
struct AppContext {
    virtual ~AppContext() = default;
    std::string window_label = "main";
    std::string updater_endpoint;
    std::string updater_public_key;
};

enum class MessageLevel { Info, Warning, Error };

using SetupHook = std::function<void()>;
using WindowEventListener = std::function<void(WindowEvent&)>;
// Called on the main thread for every termination signal the process receives.
using TerminationListener = std::function<void(TerminationSignal)>;
// Called on the main thread for every invocation. True: the command is known and its answer
// has been given or will be given. False: unknown; the shell answers command_not_found_text.
using InvokeHandler = std::function<bool(Invocation&)>;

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
    // Returns the exit code asked for with request_exit, or an error text when it cannot start.
    virtual Result<int, std::string> run(const AppContext& context) = 0;

    // From any thread while run() runs.
    // Sends an event to the page; dropped silently when the window is gone.
    virtual void emit_event(std::string_view name, const OrderedJson& payload) = 0;
    // Asks the loop to end with `code`. False when the request could not reach the loop.
    virtual bool request_exit(int code) = 0;
    // The shell's clean-up before the process ends without its loop.
    virtual void clean_up() = 0;
    // Starts another program, detached, and leaves this process running.
    virtual Status<std::string> start_program(const std::vector<std::string>& argv) = 0;
    // Starts the launcher again with this process's arguments and ends this process.
    virtual void restart() = 0;

    // Features. Each may be called from any thread and waits on the main loop where needed.
    virtual void show_message(std::string_view title, std::string_view text,
                              MessageLevel level) = 0;
    virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
    virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
    virtual std::optional<std::string> pick_file(std::string_view title) = 0;
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual Status<std::string> open_url(std::string_view url) = 0;
};

}  // namespace kestova
