/*
 * Runs the shell as a loop that takes its work from a queue, so that commands, close requests and
 * signals are all handled on the thread that called run. One detached thread turns lines of
 * standard input into queued tasks, and another does the same for termination signals. Three
 * mutexes split the shared state: the queue with the exit code, the count of lines not yet
 * answered, and the output with its closed flag. The listeners and handlers carry no lock, so they
 * have to be set before run starts its threads. The loop ends with the first code that
 * request_exit accepts.
 */
#include "headless_shell.h"

#include <signal.h>

#include <iostream>
#include <thread>

#include "maint/install_location.h"
#include "platform/termination_signals.h"
#include "util/console.h"
#include "util/sha256.h"

namespace kestova {

HeadlessShell::HeadlessShell(std::vector<std::string> process_argv)
    : process_argv_(std::move(process_argv)) {
    // A failure here is reported and nothing more; the shell can still be driven through standard
    // input.
    if (auto caught = platform::catch_termination_signals(); !caught) {
        console_err("[headless] termination signals are not caught: " + caught.error().text());
    }
}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::manage_state(std::shared_ptr<AppState> state) {
    state_ = std::move(state);
}
void HeadlessShell::set_setup_hook(SetupHook hook) {
    setup_ = std::move(hook);
}
void HeadlessShell::register_feature(ShellFeature) {}
void HeadlessShell::set_window_event_listener(WindowEventListener listener) {
    window_listener_ = std::move(listener);
}
void HeadlessShell::set_termination_listener(TerminationListener listener) {
    termination_listener_ = std::move(listener);
}
void HeadlessShell::set_invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
}

Result<int, ShellError> HeadlessShell::run(const AppContext&) {
    {
        // Set before the setup hook, so that an exit requested by the hook is accepted; the loop
        // then returns at its first check.
        std::lock_guard lock(loop_mutex_);
        loop_running_ = true;
    }
    if (setup_) {
        setup_();
    }
    // The reader only posts; every invocation and window event runs on this thread.
    std::thread([this] { read_input(); }).detach();
    std::thread([this] { read_signals(); }).detach();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(loop_mutex_);
            loop_wake_.wait(lock, [&] { return exit_code_.has_value() || !tasks_.empty(); });
            // The exit code is looked at before the queue, so tasks still waiting when an exit is
            // accepted are not run.
            if (exit_code_) {
                loop_running_ = false;
                return *exit_code_;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, since a task may call post or request_exit, which take the
        // same mutex.
        task();
    }
}

void HeadlessShell::post(std::function<void()> task) {
    {
        std::lock_guard lock(loop_mutex_);
        tasks_.push_back(std::move(task));
    }
    loop_wake_.notify_one();
}

void HeadlessShell::read_input() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        {
            // Counted before the post, or the loop could finish the line first and take the
            // unsigned counter below zero.
            std::lock_guard lock(outstanding_mutex_);
            ++outstanding_;  // released when the line has been handled or answered
        }
        post([this, line] { handle_line(line); });
    }
    // Waiting here keeps the end of input from closing the window while a command is still working
    // on its answer.
    std::unique_lock lock(outstanding_mutex_);
    outstanding_changed_.wait(lock, [&] { return outstanding_ == 0; });
    lock.unlock();
    post([this] { close_request(); });
}

void HeadlessShell::read_signals() {
    for (;;) {
        auto number = platform::next_termination_signal();
        if (!number) {
            return;
        }
        // A number other than SIGHUP and SIGINT is passed on as Terminate.
        const TerminationSignal signal = *number == SIGHUP   ? TerminationSignal::HangUp
                                         : *number == SIGINT ? TerminationSignal::Interrupt
                                                             : TerminationSignal::Terminate;
        post([this, signal] {
            if (termination_listener_) {
                termination_listener_(signal);
            }
        });
    }
}

void HeadlessShell::answer_done() {
    {
        std::lock_guard lock(outstanding_mutex_);
        --outstanding_;
    }
    outstanding_changed_.notify_all();
}

void HeadlessShell::handle_line(const std::string& line) {
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) {
        console_err("[headless] ignoring a line that is not a JSON object");
        answer_done();
        return;
    }
    const Json& request = *parsed;
    // A missing id is answered as null. The value is copied because the responder may be called
    // after this function has returned and the request is gone.
    const Json id = request.contains("id") ? request["id"] : Json(nullptr);
    // The JSON value true is required: {"close": "true"} falls through to the check for cmd.
    if (request.contains("close") && request["close"] == true) {
        close_request();
        answer_done();
        return;
    }
    if (!request.contains("cmd") || !request["cmd"].is_string()) {
        console_err("[headless] ignoring a line without \"cmd\" or \"close\"");
        answer_done();
        return;
    }
    Invocation invocation;
    invocation.command = request["cmd"].get<std::string>();
    invocation.args = request.contains("args") ? request["args"] : Json::object();
    invocation.responder = Responder([this, id](Reply reply) {
        OrderedJson out = OrderedJson::object();
        out["id"] = OrderedJson(id);
        switch (reply.kind()) {
            case Reply::Kind::Value:
                out["ok"] = reply.json();
                break;
            case Reply::Kind::Error:
                out["err"] = reply.text();
                break;
            case Reply::Kind::Bytes:
                out["ok_bytes"] = reply.text().size();
                out["sha256"] = sha256_hex(reply.text());
                break;
            case Reply::Kind::NoAnswer:
                return;
        }
        // Written before the line counts as answered, so the close request at the end of input
        // cannot overtake the answer.
        write(out);
        answer_done();
    });
    // An absent handler is treated like one that refused the command: both end in an error reply
    // through the responder, which also lowers the count.
    const bool handled = invoke_ && invoke_(invocation);
    if (!handled) {
        invocation.responder.answer(Reply::error(command_not_found_text(invocation.command)));
    }
}

void HeadlessShell::close_request() {
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    if (window_listener_) {
        window_listener_(event);
    }
    if (!event.close_prevented) {
        request_exit(0);  // the last window closed
    }
}

void HeadlessShell::write(const OrderedJson& line) {
    std::lock_guard lock(output_mutex_);
    if (!output_closed_) {
        console_out(dump_compact(line));
    }
}

// The check, the exit line and the flag share one hold of the mutex that write also takes, so no
// other line can slip in after the exit line. The first code wins: a later call with another code
// prints nothing.
void HeadlessShell::write_exit(int code) {
    std::lock_guard lock(output_mutex_);
    if (output_closed_) {
        return;
    }
    OrderedJson out = OrderedJson::object();
    out["exit"] = code;
    console_out(dump_compact(out));
    output_closed_ = true;
}

void HeadlessShell::emit_event(std::string_view name, const OrderedJson& payload) {
    OrderedJson out = OrderedJson::object();
    out["event"] = std::string(name);
    out["payload"] = payload;
    write(out);
}

bool HeadlessShell::request_exit(int code) {
    {
        std::lock_guard lock(loop_mutex_);
        // Refused before run has started, after it has returned and once a code is set: after an
        // accepted request_exit(0), request_exit(3) returns false and run still returns 0.
        if (!loop_running_ || exit_code_) {
            return false;
        }
        exit_code_ = code;
    }
    loop_wake_.notify_one();
    return true;
}

void HeadlessShell::clean_up() {
    write_exit(0);
}

// Starts no process: the argv goes out as an exec line and success is returned.
Status<ShellError> HeadlessShell::start_program(const std::vector<std::string>& argv) {
    OrderedJson out = OrderedJson::object();
    out["exec"] = OrderedJson::object();
    out["exec"]["argv"] = argv;
    write(out);
    return {};
}

void HeadlessShell::restart() {
    (void)start_program(restart_command(process_argv_));
    request_exit(0);
}

// No one sits at a headless window: dialogs are dismissed, notifications and links dropped.
void HeadlessShell::show_message(std::string_view, std::string_view, MessageLevel) {}
bool HeadlessShell::ask_yes_no(std::string_view, std::string_view) {
    return false;
}
std::optional<std::string> HeadlessShell::pick_folder(std::string_view) {
    return std::nullopt;
}
std::optional<std::string> HeadlessShell::pick_file(std::string_view) {
    return std::nullopt;
}
void HeadlessShell::notify(std::string_view, std::string_view) {}
Status<ShellError> HeadlessShell::open_url(std::string_view) {
    return {};
}

}  // namespace kestova
