#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contract/shell.h"

namespace kestova {

// A shell driven by standard input, one JSON object a line:
//   {"id": N, "cmd": "name", "args": {...}}   invokes a command (no args means {})
//   {"id": N, "close": true}                 the window's close request
// End of input waits for the outstanding answers, then acts as a close request; SIGTERM, SIGHUP
// and SIGINT reach the termination listener on the loop's thread. Standard
// output gets one JSON object a line: {"id","ok"}, {"id","err"}, {"id","ok_bytes","sha256"},
// {"event","payload"}, {"exec": {"argv"}} and {"exit": code} as the very last line.
class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(std::vector<std::string> process_argv);
    ~HeadlessShell() override;

    void manage_state(std::shared_ptr<AppState> state) override;
    void set_setup_hook(SetupHook hook) override;
    void register_feature(ShellFeature feature) override;
    void set_window_event_listener(WindowEventListener listener) override;
    void set_termination_listener(TerminationListener listener) override;
    void set_invoke_handler(InvokeHandler handler) override;

    Result<int, ShellError> run(const AppContext& context) override;

    void emit_event(std::string_view name, const OrderedJson& payload) override;
    bool request_exit(int code) override;
    void clean_up() override;
    Status<ShellError> start_program(const std::vector<std::string>& argv) override;
    void restart() override;

    void show_message(std::string_view title, std::string_view text, MessageLevel level) override;
    bool ask_yes_no(std::string_view title, std::string_view text) override;
    std::optional<std::string> pick_folder(std::string_view title) override;
    std::optional<std::string> pick_file(std::string_view title) override;
    void notify(std::string_view title, std::string_view body) override;
    Status<ShellError> open_url(std::string_view url) override;

    // Prints {"exit": code} once; nothing is written to standard output after it.
    void write_exit(int code);

private:
    void post(std::function<void()> task);
    void read_input();
    void read_signals();
    void handle_line(const std::string& line);
    void close_request();
    void write(const OrderedJson& line);
    void answer_done();

    std::vector<std::string> process_argv_;
    std::shared_ptr<AppState> state_;
    SetupHook setup_;
    WindowEventListener window_listener_;
    TerminationListener termination_listener_;
    InvokeHandler invoke_;

    std::mutex loop_mutex_;
    std::condition_variable loop_wake_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_code_;
    bool loop_running_ = false;

    std::mutex outstanding_mutex_;
    std::condition_variable outstanding_changed_;
    std::size_t outstanding_ = 0;

    std::mutex output_mutex_;
    bool output_closed_ = false;
};

}  // namespace kestova
