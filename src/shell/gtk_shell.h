#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contract/shell.h"

namespace kestova {
class Env;
}

namespace kestova::shell {

// Switches of development builds; a release build leaves them empty.
struct DevOptions {
    std::string dev_server;        // load the page from here instead of the asset table
    std::string foreign_page;      // after the first load, load this second-origin page
    std::string paint_probe;       // print "[dev] painted: SELECTOR" once it shows
    std::string opener_log;        // URLs to open are appended here instead of being opened
    std::string eval_after_paint;  // script run in the page once the paint probe fired
    std::string pick_answers;      // file and folder pickers answer its lines in turn
    std::string ask_answers;       // native yes/no questions answer its lines in turn
    std::string shell_log;         // reveals and desktop notifications are appended here
};

// Sets what the web process reads from the environment when it starts. Called first thing in
// main, before any thread exists: changing the environment races every other thread's getenv.
void prepare_web_process_environment();

// The window shell over GTK 3 and WebKitGTK: one undecorated window "main" with a web view
// serving the asset table under the app scheme. Its web data lives in the data folder of `files`.
class GtkShell final : public Shell {
public:
    GtkShell(Env& files, std::vector<std::string> process_argv, DevOptions dev = {});
    ~GtkShell() override;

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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestova::shell
