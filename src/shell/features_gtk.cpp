// The shell features the page and the back end call: window operations, zoom, version,
// events, dialogs, notifications, the URL opener, revealing folders and the clipboard.
#include <fstream>
#include <set>

#include "build_config.h"
#include "shell/dev_seams.h"
#include "shell/gtk_impl.h"

namespace kestova::shell {

namespace {

// What the page uses of the capability, plus the clipboard; everything else is refused.
const std::set<std::string, std::less<>> kImplemented = {
    "plugin:window|minimize",
    "plugin:window|toggle_maximize",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|maximize",
    "plugin:window|unmaximize",
    "plugin:window|is_maximized",
    "plugin:window|close",
    "plugin:window|set_size",
    "plugin:window|center",
    "plugin:window|start_dragging",
    "plugin:webview|set_webview_zoom",
    "plugin:app|version",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|notify",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
};
const std::set<std::string, std::less<>> kOwnExtras = {"plugin:clipboard|read_text",
                                                       "plugin:clipboard|write_text"};

std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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
    gdk_window_begin_move_drag_for_device(surface, pointer, 1, x, y, GDK_CURRENT_TIME);
}

void read_clipboard(const Responder& responder) {
    auto* held = new Responder(responder);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Responder> r(static_cast<Responder*>(data));
            r->answer(Reply::value(OrderedJson(text ? text : "")));
        },
        held);
}

}  // namespace

void GtkShell::Impl::handle_plugin(const std::string& command, const Json& args,
                                   const Responder& responder) {
    const bool granted = context->capability.count(command) > 0 || kOwnExtras.count(command) > 0;
    if (!granted || (kImplemented.count(command) == 0 && kOwnExtras.count(command) == 0)) {
        responder.answer(Reply::error(command + " not allowed"));
        return;
    }
    auto ok = [&](OrderedJson v = nullptr) { responder.answer(Reply::value(std::move(v))); };
    GtkWindow* win = window ? GTK_WINDOW(window) : nullptr;
    if (command.rfind("plugin:window|", 0) == 0 && win == nullptr) {
        responder.answer(Reply::error("the window is gone"));
        return;
    }
    if (command == "plugin:window|minimize") {
        gtk_window_iconify(win);
        ok();
    } else if (command == "plugin:window|toggle_maximize" ||
               command == "plugin:window|internal_toggle_maximize") {
        if (gtk_window_is_maximized(win))
            gtk_window_unmaximize(win);
        else
            gtk_window_maximize(win);
        ok();
    } else if (command == "plugin:window|maximize") {
        gtk_window_maximize(win);
        ok();
    } else if (command == "plugin:window|unmaximize") {
        gtk_window_unmaximize(win);
        ok();
    } else if (command == "plugin:window|is_maximized") {
        ok(static_cast<bool>(gtk_window_is_maximized(win)));
    } else if (command == "plugin:window|close") {
        ok();
        post_to_main([this] {
            if (window)
                request_close();
        });
    } else if (command == "plugin:window|set_size") {
        auto w = int_arg(args, "width");
        auto h = int_arg(args, "height");
        if (!w || !h) {
            responder.answer(Reply::error(invalid_args_text("width", "set_size")));
            return;
        }
        resize_window(
            {std::max(*w, context->window.min_width), std::max(*h, context->window.min_height)});
        ok();
    } else if (command == "plugin:window|center") {
        center_window();
        ok();
    } else if (command == "plugin:window|start_dragging") {
        start_drag(win);
        ok();
    } else if (command == "plugin:webview|set_webview_zoom") {
        auto it = args.find("value");
        if (it == args.end() || !it->is_number() || it->get<double>() <= 0) {
            responder.answer(Reply::error(invalid_args_text("value", "set_webview_zoom")));
            return;
        }
        webkit_web_view_set_zoom_level(view, it->get<double>());
        ok();
    } else if (command == "plugin:app|version") {
        ok(build::kVersion);
    } else if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
        ok();
    } else if (command == "plugin:dialog|message") {
        const std::string text = text_arg(args, "message");
        const std::string kind = text_arg(args, "kind");
        // Dialogs run their own loop: start them outside the script-message handler.
        post_to_main([this, text, kind, responder] {
            if (kind == "ask") {
                responder.answer(
                    Reply::value(OrderedJson(question_dialog(context->window.title, text))));
                return;
            }
            const MessageLevel level = kind == "error"     ? MessageLevel::Error
                                       : kind == "warning" ? MessageLevel::Warning
                                                           : MessageLevel::Info;
            message_dialog(context->window.title, text, level);
            responder.answer(Reply::value(OrderedJson(nullptr)));
        });
    } else if (command == "plugin:dialog|open") {
        if (auto answer = dev_pick_answer(dev)) {
            ok(*answer ? OrderedJson(**answer) : OrderedJson(nullptr));
            return;
        }
        post_to_main([this, request = chooser_request(args, context->window.title), responder] {
            auto picked = chooser(request);
            responder.answer(Reply::value(picked ? OrderedJson(*picked) : OrderedJson(nullptr)));
        });
    } else if (command == "plugin:notification|is_permission_granted") {
        ok(true);
    } else if (command == "plugin:notification|request_permission") {
        ok("granted");
    } else if (command == "plugin:notification|notify") {
        if (!dev_record(dev, "notify", text_arg(args, "title") + "\t" + text_arg(args, "body")))
            desktop_notification(text_arg(args, "title"), text_arg(args, "body"));
        ok();
    } else if (command == "plugin:opener|open_url") {
        auto opened = open_url(text_arg(args, "url"));
        if (opened)
            ok();
        else
            responder.answer(Reply::error(opened.error()));
    } else if (command == "plugin:opener|reveal_item_in_dir") {
        if (dev_record(dev, "reveal", text_arg(args, "path"))) {
            ok();
            return;
        }
        auto shown = reveal(text_arg(args, "path"));
        if (shown)
            ok();
        else
            responder.answer(Reply::error(shown.error()));
    } else if (command == "plugin:clipboard|read_text") {
        read_clipboard(responder);
    } else if (command == "plugin:clipboard|write_text") {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                               text_arg(args, "text").c_str(), -1);
        ok();
    }
}

void GtkShell::Impl::desktop_notification(const std::string& title, const std::string& body) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;  // no desktop session: nothing to show it on
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", context->window.title.c_str(), 0u, "",
                                         title.c_str(), body.c_str(), nullptr, nullptr, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

Status<std::string> GtkShell::Impl::open_url(const std::string& url) {
    if (!opener_allows(url))
        return fail("url not allowed: " + url);
    if (build::kDevelopment && !dev.opener_log.empty()) {
        std::ofstream(dev.opener_log, std::ios::app) << url << "\n";
        return {};
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "cannot open " + url;
        if (error)
            g_error_free(error);
        return fail(std::move(text));
    }
    return {};
}

Status<std::string> GtkShell::Impl::reveal(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return fail("not an absolute path: " + path);
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        const char* uris[] = {uri, nullptr};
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
    std::string error_text;
    if (!shown) {
        GFile* parent = g_file_get_parent(file);
        char* parent_uri = g_file_get_uri(parent ? parent : file);
        GError* error = nullptr;
        shown = g_app_info_launch_default_for_uri(parent_uri, nullptr, &error);
        if (error) {
            error_text = error->message;
            g_error_free(error);
        }
        g_free(parent_uri);
        if (parent)
            g_object_unref(parent);
    }
    g_free(uri);
    g_object_unref(file);
    if (!shown)
        return fail(error_text.empty() ? "cannot reveal " + path : error_text);
    return {};
}

}  // namespace kestova::shell
