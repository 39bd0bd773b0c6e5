/*
 * Replaces the real shell in tests of the core, with no window or event loop. Registration calls
 * are noted in order, and the state and hooks passed in are kept so that a test can call them
 * itself. Exit requests and events are recorded under a mutex, as they may come from other
 * threads; the remaining calls do nothing and give a fixed result.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "contract/shell.h"

namespace kestova::testing {

// Records what the core hands the shell; run() returns `run_code` at once.
class FakeShell : public Shell {
public:
    // One entry for each registration and each run, so a test can compare the whole order. Not
    // guarded by the mutex, so use it from one thread.
    std::vector<std::string> calls;
    std::shared_ptr<AppState> state;
    SetupHook setup;
    WindowEventListener listener;
    TerminationListener termination;
    InvokeHandler handler;
    int run_code = 0;
    // The result of request_exit; false plays a shell whose loop the request does not reach.
    bool exit_reaches_loop = true;

    // Guards exit_requests and events, so a test that reads them while other threads run must hold
    // it.
    std::mutex mutex;
    std::vector<int> exit_requests;
    std::vector<std::pair<std::string, OrderedJson>> events;

    void manage_state(std::shared_ptr<AppState> s) override {
        calls.push_back("state");
        state = std::move(s);
    }
    void set_setup_hook(SetupHook hook) override {
        calls.push_back("setup");
        setup = std::move(hook);
    }
    void register_feature(ShellFeature feature) override {
        // Indexed by the enum's number, so the names must stand in the order in which ShellFeature
        // declares its values, with one for each.
        static const char* names[] = {"updater", "notification", "url_opener", "dialog"};
        calls.push_back(names[static_cast<int>(feature)]);
    }
    void set_window_event_listener(WindowEventListener l) override {
        calls.push_back("window_event_listener");
        listener = std::move(l);
    }
    void set_termination_listener(TerminationListener l) override {
        calls.push_back("termination_listener");
        termination = std::move(l);
    }
    void set_invoke_handler(InvokeHandler h) override {
        calls.push_back("invoke_handler");
        handler = std::move(h);
    }
    Result<int, ShellError> run(const AppContext& context) override {
        // The window label is part of the entry, so a test sees which window was named. None of
        // the stored hooks is called here.
        calls.push_back("run:" + context.window_label);
        return run_code;
    }
    void emit_event(std::string_view name, const OrderedJson& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), payload);
    }
    bool request_exit(int code) override {
        std::lock_guard lock(mutex);
        // Recorded whichever result is returned.
        exit_requests.push_back(code);
        return exit_reaches_loop;
    }
    void clean_up() override {}
    Status<ShellError> start_program(const std::vector<std::string>&) override { return {}; }
    void restart() override {}
    void show_message(std::string_view, std::string_view, MessageLevel) override {}
    // This question and the two pickers below answer like a user who declines.
    bool ask_yes_no(std::string_view, std::string_view) override { return false; }
    std::optional<std::string> pick_folder(std::string_view) override { return std::nullopt; }
    std::optional<std::string> pick_file(std::string_view) override { return std::nullopt; }
    void notify(std::string_view, std::string_view) override {}
    Status<ShellError> open_url(std::string_view) override { return {}; }

    std::size_t exit_count() {
        // Locks, so a test can poll the count while another thread asks to exit.
        std::lock_guard lock(mutex);
        return exit_requests.size();
    }
};

}  // namespace kestova::testing
