// The shell features the page and the back end call: window operations, zoom, version,
// events, dialogs, notifications, the URL opener, revealing folders and the clipboard.
#include <algorithm>
#include <fstream>

#include "build_config.h"
#include "contract/commands.h"
#include "shell/dev_seams.h"
#include "shell/gtk_impl.h"
#include "util/console.h"

namespace kestova::shell {

namespace {

// A missing key and a value that isn't a string both give "", so the bodies below can't tell them
// from an empty text.
std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page's numbers may arrive as doubles, so the fraction is cut off: 1200.7 gives 1200. Nullopt
// means missing or not a number.
std::optional<int> int_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    return static_cast<int>(it->get<double>());
}

// A compositor without a seat (a headless one) has no pointer to move the window with.
void start_drag(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!surface || !pointer)
        return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Hands the move over to the window manager, as if the primary button (1) had been pressed at
    // the pointer's present position on the screen.
    gdk_window_begin_move_drag_for_device(surface, pointer, 1, x, y, GDK_CURRENT_TIME);
    console_out("[shell] window move started");
}

void read_clipboard(const Responder& responder) {
    // GTK delivers the text through a callback that may run after this function has returned, so
    // the responder is copied to the heap and the copy travels as the callback's data.
    auto* held = new Responder(responder);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes the copy back, so it is freed once the answer is given. A clipboard without
            // text answers "" rather than null.
            std::unique_ptr<Responder> r(static_cast<Responder*>(data));
            r->answer(Reply::value(OrderedJson(text ? text : "")));
        },
        held);
}

// One plugin command: its arguments, its answer channel and the window (live for window
// commands).
struct PluginCall {
    // The references are good only while handle_plugin runs. A body that answers later must copy
    // what it needs, as the dialog commands do with their arguments and responder. `window` is
    // null when the window is gone, which only the "plugin:window|" commands are shielded from.
    GtkShell::Impl& shell;
    const Json& args;
    const Responder& responder;
    GtkWindow* window;
    // Without an argument the page receives JSON null.
    void ok(OrderedJson v = nullptr) const { responder.answer(Reply::value(std::move(v))); }
};
using PluginBody = void (*)(const PluginCall&);

void toggle_maximize(const PluginCall& call) {
    if (gtk_window_is_maximized(call.window))
        gtk_window_unmaximize(call.window);
    else
        gtk_window_maximize(call.window);
    call.ok();
}

void close_window(const PluginCall& call) {
    // The answer goes out first and the close is posted for a later turn of the loop, so the reply
    // doesn't depend on a window that is being closed. The window is checked again then, as it may
    // have gone in between.
    call.ok();
    post_to_main([shell = &call.shell] {
        if (shell->window)
            shell->request_close();
    });
}

void set_size(const PluginCall& call) {
    auto w = int_arg(call.args, "width");
    auto h = int_arg(call.args, "height");
    if (!w || !h) {
        call.responder.answer(Reply::error(invalid_args_text("width", "set_size")));
        return;
    }
    const auto& window = call.shell.context->window;
    // Sizes under the window's minimum are raised, each side by itself: with a minimum of 1000 by
    // 700, a request for 800 by 900 gives 1000 by 900. Going through resize_window rather than GTK
    // directly leaves the size bookkeeping to the placement code.
    call.shell.resize_window({std::max(*w, window.min_width), std::max(*h, window.min_height)});
    call.ok();
}

void set_zoom(const PluginCall& call) {
    auto it = call.args.find("value");
    // A zoom factor must be above zero; 1.0 is the natural size and 1.5 is half as large again.
    if (it == call.args.end() || !it->is_number() || it->get<double>() <= 0) {
        call.responder.answer(Reply::error(invalid_args_text("value", "set_webview_zoom")));
        return;
    }
    webkit_web_view_set_zoom_level(call.shell.view, it->get<double>());
    call.ok();
}

// Dialogs run their own loop: they start outside the script-message handler.
void show_message_dialog(const PluginCall& call) {
    // The lambda runs after `call` is gone, so it holds the shell pointer and its own copies of
    // the texts and the responder.
    GtkShell::Impl* shell = &call.shell;
    post_to_main([shell, text = text_arg(call.args, "message"), kind = text_arg(call.args, "kind"),
                  responder = call.responder] {
        // "ask" answers true or false. The other kinds answer null once the user has dismissed the
        // box, so the page can wait for that.
        if (kind == "ask") {
            responder.answer(Reply::value(
                OrderedJson(shell->question_dialog(shell->context->window.title, text))));
            return;
        }
        const MessageLevel level = kind == "error"     ? MessageLevel::Error
                                   : kind == "warning" ? MessageLevel::Warning
                                                       : MessageLevel::Info;
        shell->message_dialog(shell->context->window.title, text, level);
        responder.answer(Reply::value(OrderedJson(nullptr)));
    });
}

void pick_path(const PluginCall& call) {
    GtkShell::Impl* shell = &call.shell;
    // A scripted answer is given at once, without posting: the outer optional says that there is
    // one, the inner one is the path or a cancelled dialog.
    if (auto answer = dev_pick_answer(shell->dev)) {
        call.ok(*answer ? OrderedJson(**answer) : OrderedJson(nullptr));
        return;
    }
    // The arguments are parsed now, while they are still alive, and the finished request moves
    // into the lambda. A cancelled picker answers null, not an error.
    post_to_main([shell, request = chooser_request(call.args, shell->context->window.title),
                  responder = call.responder] {
        auto picked = shell->chooser(request);
        responder.answer(Reply::value(picked ? OrderedJson(*picked) : OrderedJson(nullptr)));
    });
}

void send_notification(const PluginCall& call) {
    const std::string title = text_arg(call.args, "title");
    const std::string body = text_arg(call.args, "body");
    // A true from dev_record means that the log took the notification, so the desktop isn't asked
    // as well.
    if (!dev_record(call.shell.dev, "notify", title + "\t" + body))
        call.shell.desktop_notification(title, body);
    call.ok();
}

void open_address(const PluginCall& call) {
    // Both a refused address and a failed launch come back from open_url as a ShellError, which
    // reaches the page as an error reply.
    call.responder.answer(
        reply_of(call.shell.open_url(text_arg(call.args, "url")), shell_error_text));
}

void reveal_path(const PluginCall& call) {
    const std::string path = text_arg(call.args, "path");
    if (dev_record(call.shell.dev, "reveal", path)) {
        call.ok();
        return;
    }
    call.responder.answer(reply_of(call.shell.reveal(path), shell_error_text));
}

void write_clipboard(const PluginCall& call) {
    // The length of -1 makes GTK measure the zero-terminated text itself.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                           text_arg(call.args, "text").c_str(), -1);
    call.ok();
}

// Pairs a command's full name with the function that serves it; handle_plugin searches the table
// by name.
struct WindowBody {
    std::string_view name;
    PluginBody body;
};

// One body for each window command.
constexpr WindowBody kWindowBodies[] = {
    {commands::window::minimize,
     [](const PluginCall& call) {
         gtk_window_iconify(call.window);
         call.ok();
     }},
    {commands::window::toggle_maximize, toggle_maximize},
    {commands::window::internal_toggle_maximize, toggle_maximize},
    {commands::window::maximize,
     [](const PluginCall& call) {
         gtk_window_maximize(call.window);
         call.ok();
     }},
    {commands::window::unmaximize,
     [](const PluginCall& call) {
         gtk_window_unmaximize(call.window);
         call.ok();
     }},
    {commands::window::is_maximized,
     [](const PluginCall& call) {
         // GTK's gboolean is an int, so without the cast the page would get 1 or 0 instead of true
         // or false.
         call.ok(static_cast<bool>(gtk_window_is_maximized(call.window)));
     }},
    {commands::window::close, close_window},
    {commands::window::set_size, set_size},
    {commands::window::center,
     [](const PluginCall& call) {
         call.shell.center_window();
         call.ok();
     }},
    {commands::window::start_dragging,
     [](const PluginCall& call) {
         start_drag(call.window);
         call.ok();
     }},
    {commands::webview::set_webview_zoom, set_zoom},
    {commands::app::version, [](const PluginCall& call) { call.ok(build::kVersion); }},
    {commands::event::listen, [](const PluginCall& call) { call.ok(); }},
    {commands::event::unlisten, [](const PluginCall& call) { call.ok(); }},
    {commands::dialog::message, show_message_dialog},
    {commands::dialog::open, pick_path},
    {commands::notification::is_permission_granted, [](const PluginCall& call) { call.ok(true); }},
    {commands::notification::request_permission,
     [](const PluginCall& call) { call.ok("granted"); }},
    {commands::notification::notify, send_notification},
    {commands::opener::open_url, open_address},
    {commands::opener::reveal_item_in_dir, reveal_path},
    {commands::clipboard::read_text,
     [](const PluginCall& call) { read_clipboard(call.responder); }},
    {commands::clipboard::write_text, write_clipboard},
};

// Checked while compiling: each declared command must be found exactly once, and the equal sizes
// then rule out a body for an undeclared name. With 3 commands and 4 bodies, the loop could pass
// but the size test fails.
constexpr bool one_body_each() {
    for (const WindowCommandSpec& command : kWindowCommands) {
        if (std::ranges::count(kWindowBodies, command.name, &WindowBody::name) != 1)
            return false;
    }
    return std::size(kWindowBodies) == kWindowCommands.size();
}
static_assert(one_body_each(), "every window command of contract/commands.json has one body");

}  // namespace

// Entry point for the page's plugin commands. It checks in turn that the command is declared and
// granted, that a body exists and that the window is there if needed, and answers with an error at
// the first failure. After that the body owns the answer, at once or later.
void GtkShell::Impl::handle_plugin(const std::string& command, const Json& args,
                                   const Responder& responder) {
    const auto declared = std::ranges::find(kWindowCommands, command, &WindowCommandSpec::name);
    // A command must be declared even to be looked up in the capability set; one marked Always
    // needs no entry there. The end test comes first because `declared` is dereferenced after it.
    const bool granted =
        declared != kWindowCommands.end() &&
        (declared->grant == WindowGrant::Always || context->capability.count(command));
    const auto body = std::ranges::find(kWindowBodies, command, &WindowBody::name);
    if (!granted || body == std::end(kWindowBodies)) {
        responder.answer(Reply::error(command + " not allowed"));
        return;
    }
    GtkWindow* win = window ? GTK_WINDOW(window) : nullptr;
    // rfind with position 0 is a prefix test. Only commands of this family are refused without a
    // window; a clipboard or version request, say, is still served.
    if (command.rfind("plugin:window|", 0) == 0 && win == nullptr) {
        responder.answer(Reply::error("the window is gone"));
        return;
    }
    body->body(PluginCall{*this, args, responder, win});
}

void GtkShell::Impl::desktop_notification(const std::string& title, const std::string& body) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;  // no desktop session: nothing to show it on
    // No callback is given, so the main loop doesn't wait for the notification service and a
    // failure there goes unnoticed. Id 0 makes a new notification instead of replacing one, the
    // null builders stand for empty action and hint lists, and -1 leaves the display time to the
    // service.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", context->window.title.c_str(), 0u, "",
                                         title.c_str(), body.c_str(), nullptr, nullptr, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

Status<ShellError> GtkShell::Impl::open_url(const std::string& url) {
    // The scope is checked before the development log, so a test run sees the same refusals as a
    // real one.
    if (!opener_allows(url))
        return fail(ShellError{ShellError::Kind::UrlNotAllowed, url});
    if (build::kDevelopment && !dev.opener_log.empty()) {
        std::ofstream(dev.opener_log, std::ios::app) << url << "\n";
        return {};
    }
    GError* error = nullptr;
    // Success means that a handler was launched, not that the page was opened. On failure the
    // system's message travels along in the error.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        ShellError failed{ShellError::Kind::OpenFailed, url};
        if (error) {
            failed.system = error->message;
            g_error_free(error);
        }
        return fail(std::move(failed));
    }
    return {};
}

// Tries the file manager's ShowItems call first, which can highlight the item itself, and falls
// back to opening the containing folder with the default handler. Only an absolute path is taken;
// "games/a.exe" is refused before the desktop is asked.
Status<ShellError> GtkShell::Impl::reveal(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return fail(ShellError{ShellError::Kind::NotAbsolute, path});
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        const char* uris[] = {uri, nullptr};
        // This call is synchronous, so the calling thread waits for up to 3000 ms. A null result,
        // whether from a timeout or a missing service, leads to the fallback below.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        if (result) {
            shown = true;
            g_variant_unref(result);
        }
        g_object_unref(bus);
    }
    ShellError failed{ShellError::Kind::RevealFailed, path};
    if (!shown) {
        // For "/home/u/games/a.exe" this opens "/home/u/games". The root folder has no parent, so
        // it is opened itself.
        GFile* parent = g_file_get_parent(file);
        char* parent_uri = g_file_get_uri(parent ? parent : file);
        GError* error = nullptr;
        shown = g_app_info_launch_default_for_uri(parent_uri, nullptr, &error);
        if (error) {
            failed.system = error->message;
            g_error_free(error);
        }
        g_free(parent_uri);
        if (parent)
            g_object_unref(parent);
    }
    // Freed here on both roads, since the fallback above still needs `file` after the bus call has
    // failed.
    g_free(uri);
    g_object_unref(file);
    if (!shown)
        return fail(std::move(failed));
    return {};
}

}  // namespace kestova::shell
