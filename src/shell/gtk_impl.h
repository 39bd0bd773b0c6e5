#pragma once

// Private to the shell module: the GTK/WebKit state behind GtkShell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/stage_trace.h"
#include "contract/app_state.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"

namespace kestova::shell {

// Runs `fn` on the main loop's thread, later; safe from any thread.
void post_to_main(std::function<void()> fn);

enum class ChooserKind { File, Folder };

struct FileFilterChoice {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

// What a file or folder picker shows.
struct ChooserRequest {
    std::string title;
    ChooserKind kind = ChooserKind::File;
    std::vector<FileFilterChoice> filters;
    std::string start_path;  // a folder, or a file whose folder it opens in; else the home folder
};

// The picker the page asks for with plugin:dialog|open's arguments (title, filters, defaultPath).
ChooserRequest chooser_request(const Json& args, std::string fallback_title);

struct GtkShell::Impl {
    explicit Impl(Env& files) : files(files) {}
    Env& files;
    GtkShell* owner = nullptr;
    std::vector<std::string> argv;
    DevOptions dev;
    std::shared_ptr<AppState> state;
    // The run's stage trace, in the state start-up handed over before run().
    const StageTrace& stages() const { return state->diagnostics->stages; }
    SetupHook setup_hook;
    std::vector<ShellFeature> features;
    WindowEventListener window_listener;
    TerminationListener termination_listener;
    std::vector<guint> signal_sources;
    InvokeHandler invoke_handler;

    const WindowContext* context = nullptr;
    std::string app_origin;
    std::string start_url;
    std::thread::id main_thread;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> window_alive{false};
    std::atomic<int> exit_code{0};
    bool first_load_done = false;
    std::string allow_once;

    // The window is first shown once the page has sized and centred it (or after a grace
    // period), so it never shows the start size and then jumps.
    bool shown = false;
    guint show_fallback = 0;
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    Size requested;  // the last size asked for (the start size until the page asks)
    Size confirmed;  // the last size the window manager reported; zero before the first
    bool center_pending = false;  // centre once the window manager confirms `requested`
    guint center_fallback = 0;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    bool from_app(const char* uri) const;

    void create_window();
    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void dispatch(Invocation& invocation);
    void handle_plugin(const std::string& command, const Json& args, const Responder& responder);
    void request_close();
    void emit_now(const std::string& name, const std::string& payload_json);

    // SIGTERM, SIGHUP and SIGINT (signals_gtk.cpp)
    void catch_termination_signals();
    void release_termination_signals();

    // window placement (placement_gtk.cpp)
    void show_window();
    void show_later();  // shows the window after a grace period unless the page did
    void resize_window(Size size);
    void center_window();
    void on_configured(Size size);

    // dialogs (dialogs_gtk.cpp)
    void message_dialog(const std::string& title, const std::string& text, MessageLevel level);
    bool question_dialog(const std::string& title, const std::string& text);
    std::optional<std::string> chooser(const ChooserRequest& request);
    void record_chooser(GtkFileChooserNative* native, ChooserKind kind);  // into the dev shell log

    // features (features_gtk.cpp)
    void desktop_notification(const std::string& title, const std::string& body);
    Status<ShellError> open_url(const std::string& url);
    Status<ShellError> reveal(const std::string& path);
};

}  // namespace kestova::shell
