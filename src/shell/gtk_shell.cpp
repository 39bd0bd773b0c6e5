/*
 * Runs the launcher's window: a GTK toplevel holding one WebKit web view. run() settles the page's
 * origin, builds the window and stays in the GTK main loop until request_close or request_exit
 * ends it. A page command goes through handle_message and dispatch to a handler, and its answer
 * returns as a posted task; program events travel the other way, from emit_event to a script
 * evaluated in the page. GTK and WebKit objects belong to the loop's thread, so work from
 * elsewhere is queued with post_to_main, or with on_main when a result is needed. The handlers
 * share one Impl, whose running and window_alive flags say whether the loop and the page can still
 * be used.
 */
#include "shell/gtk_shell.h"

#include <future>
#include <optional>

#include "base/data_root.h"
#include "base/process_exit.h"
#include "base/stage_trace.h"
#include "build_config.h"
#include "maint/install_location.h"
#include "maint/launcher_icon.h"
#include "maint/self_install.h"
#include "platform/graphics.h"
#include "shell/asset_loader.h"
#include "shell/gtk_impl.h"
#include "shell/origin.h"
#include "shell/startup_trace.h"
#include "util/console.h"
#include "util/discard.h"

namespace kestova::shell {

namespace {

constexpr int kEdge = 6;  // pixels of the resize band at the window's edges

// The page's --bg-main: the window and the web view paint it before the page has drawn.
constexpr GdkRGBA kBackground{0x19 / 255.0, 0x1b / 255.0, 0x1f / 255.0, 1.0};
// The same colour as kBackground, 19 1b 1f in hex, so the two have to change together; otherwise
// the window and the empty web view would show different shades while loading.
constexpr const char* kWindowCss = "window { background-color: #191b1f; }";
constexpr const char* kBytesReplyPrefix = "base64:";  // an envelope starts with "{"

// G_SOURCE_REMOVE makes the task run once. The closure is not deleted here: GLib calls free_posted
// when it drops the source, which also covers a task that is removed without having run.
gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// Gives the page one JSON object with a single key: an error text "x" becomes {"err":"x"}, and any
// other reply has its value under "ok". Byte replies do not pass through here, because
// handle_message sends them to bytes_reply.
std::string envelope(const Reply& reply) {
    OrderedJson out = OrderedJson::object();
    if (reply.kind() == Reply::Kind::Error) {
        out["err"] = reply.text();
    } else {
        out["ok"] = reply.json();
    }
    // An indent of -1 keeps the text on one line. The replace handler turns invalid UTF-8, for
    // instance from a file name or a system message, into the replacement character; the default
    // handler would throw instead.
    return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Answers a request for the app's own scheme. Each path through it finishes the request exactly
// once, with an error or with a response, since an unfinished request would leave the page
// waiting.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string stage = std::string("asset ") + (path ? path : "/");
    const StageSpan span(impl->stages(), stage);
    auto asset = load_asset(path ? path : "/");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                            shell_error_text(asset.error()).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move to a heap string because WebKit may read the stream after this function has
    // returned. The GBytes points into that string without copying it, and the lambda deletes the
    // string when the last reference goes.
    auto* held = new std::string(std::move(asset.value().bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset.value().mime.c_str());
    // The response takes ownership of the headers when they are set, which is why they are missing
    // from the unrefs at the end.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->context->content_security_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only this function's references; the request, the response and the stream keep
    // what they still need.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Raw bytes cross to the web process as one Base64 text: a typed array would arrive there as a
// plain object with one property per byte, which is slow to build and to read back.
JSCValue* bytes_reply(JSCContext* js, const std::string& data) {
    // The three bytes "abc" become "base64:YWJj". Empty data gives the bare prefix, which the page
    // can still tell from an envelope.
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string reply = std::string(kBytesReplyPrefix) + text;
    g_free(text);
    return jsc_value_new_string(js, reply.c_str());
}

// TRUE tells WebKit that the reply will be given, even if later; handle_message keeps its own
// reference to the reply for that reason.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    static_cast<GtkShell::Impl*>(data)->handle_message(value, reply);
    return TRUE;
}

// Receives what the paint probe script posts. Texts starting with "moment:" are steps for the
// start-up trace, so "moment:frame" is traced as "page frame"; any other text is the signal that
// the selector has been painted.
void on_dev_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // The view borrows the characters of text, so g_free has to come after the last use of either.
    const std::string_view message = text;
    if (message.starts_with("moment:")) {
        trace_moment("page " + std::string(message.substr(7)));
        g_free(text);
        return;
    }
    // The last moment is recorded before the trace is stopped.
    trace_moment("painted");
    stop_startup_trace();
    console_out(std::string("[dev] painted: ") + text);
    g_free(text);
    if (!impl->dev.eval_after_paint.empty() && impl->view) {
        webkit_web_view_evaluate_javascript(impl->view, impl->dev.eval_after_paint.c_str(), -1,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

// Decides where the view may go. Response decisions fall through to WebKit's default; a navigation
// is let in for the app's origin, about:blank or the single address in allow_once, and everything
// else, new windows included, is ignored. TRUE means that the decision has been made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    // The cast holds only because responses have left already: the two remaining decision types
    // both carry a navigation decision.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (impl->from_app(target.c_str()) || target == "about:blank") {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The permission is used up by the first match, so a second navigation to the same address
        // is refused again.
        if (!impl->allow_once.empty() && target == impl->allow_once) {
            impl->allow_once.clear();
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    // Web links leave through the URL opener; the window stays on the app.
    const bool clicked =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (opener_allows(target) && clicked) {
        discard(impl->open_url(target), "best effort");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows
}

// TRUE keeps WebKit's own context menu from opening.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // Indexed by the event itself, so the order has to stay that of WebKitLoadEvent: started,
    // redirected, committed, finished.
    static constexpr const char* kEvents[] = {"load started", "load redirected", "load committed",
                                              "load finished"};
    trace_moment(kEvents[event]);
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    console_out(std::string("[shell] page loaded: ") + (uri ? uri : ""));
    // Only the first finished load schedules the showing of the window; a reload or a later page
    // leaves it as it is.
    if (!impl->first_load_done) {
        impl->first_load_done = true;
        impl->show_later();
        if (!impl->dev.foreign_page.empty()) {
            // Set before the load is asked for, because on_decide_policy would otherwise refuse an
            // address outside the app.
            impl->allow_once = impl->dev.foreign_page;
            webkit_web_view_load_uri(view, impl->dev.foreign_page.c_str());
        }
    }
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    console_out(std::string("[dev] title: ") + (title ? title : ""));
}

// TRUE stops GTK from destroying the window by itself. request_close does that, after the listener
// has had its chance to prevent it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->request_close();
    return TRUE;
}

// GTK sends this signal for focus changes too, so only a change of the maximized or fullscreen
// state is passed to the page. FALSE lets GTK go on handling the event.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
        static_cast<GtkShell::Impl*>(data)->emit_now("window-resized", "null");
    }
    return FALSE;
}

// The shell takes note of the new size before the page hears of it. Moving the window raises this
// signal as well, so the page can get "window-resized" with its size unchanged.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    impl->on_configured({event->width, event->height});
    impl->emit_now("window-resized", "null");
    return FALSE;
}

// Tells which resize edge a point lies on and leaves edge untouched when it returns false. In a
// window of 800 by 600 the right band starts at x = 794: the point (3, 300) is west, and (3, 3) is
// north-west. Corners are tested before sides, since a corner point also meets the test of each of
// its two sides.
bool edge_at(GtkWidget* window, double x, double y, GdkWindowEdge& edge) {
    const int w = gtk_widget_get_allocated_width(window);
    const int h = gtk_widget_get_allocated_height(window);
    const bool left = x < kEdge, right = x >= w - kEdge, top = y < kEdge, bottom = y >= h - kEdge;
    if (top && left)
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right)
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left)
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right)
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top)
        edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom)
        edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left)
        edge = GDK_WINDOW_EDGE_WEST;
    else if (right)
        edge = GDK_WINDOW_EDGE_EAST;
    else
        return false;
    return true;
}

bool maximized(GtkWidget* window) {
    return gtk_window_is_maximized(GTK_WINDOW(window));
}

// A single press of the main button in the band hands the drag to the window manager, which needs
// root coordinates. Returning TRUE keeps that press from the page. Double clicks arrive as another
// event type and pass through, and a maximized window has no band.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    GdkWindowEdge edge;
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || maximized(impl->window) ||
        !edge_at(impl->window, event->x, event->y, edge)) {
        return FALSE;
    }
    gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), edge, 1, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // Indexed by GdkWindowEdge, whose values run row by row from north-west (0) through west (3)
    // to south-east (7); reordering the names would show the wrong arrows.
    static const char* names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                  "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    GdkWindowEdge edge;
    if (maximized(impl->window) || !edge_at(impl->window, event->x, event->y, edge))
        return FALSE;
    // The cursor is null if the theme lacks the name; GDK then falls back to the parent window's
    // cursor, and only the unref has to be skipped.
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[edge]);
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    if (cursor)
        g_object_unref(cursor);
    return TRUE;
}

// The icon the menu and desktop entries name, so the window and its entry look alike.
GdkPixbuf* app_icon() {
    const std::string_view logo = launcher_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo.data()), logo.size(),
                            nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf and takes it along when it is released, so a reference is added
    // first. The caller must unref the result, which is null when the image could not be decoded.
    if (pixbuf)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// Reports the first frame that shows `selector`, signalled two animation frames after it is in
// the document as the benchmark's bare program does; the web fonts are not waited for (the
// system face stands in until they load). On the way it tells the start-up trace when the
// document was parsed, its scripts had run, the selector came into the document, the frame that
// draws it began and the first web font had loaded.
std::string paint_probe_script(const std::string& selector) {
    // Dumping the selector as JSON yields a quoted script literal, so quotes or backslashes in it
    // cannot break the script: a[x="1"] becomes "a[x=\"1\"]".
    const std::string sel = Json(selector).dump();
    // The flag sent makes the report happen once per document. The script looks for the selector
    // at once and then after each change to the tree. It is injected so early that the root
    // element may not exist yet, in which case watching starts at DOMContentLoaded.
    return "(function(){var sel=" + sel +
           ";var post=function(m){window.webkit.messageHandlers.kestovaDev.postMessage(m);};"
           "var at=function(m){post('moment:'+m);};var sent=false;"
           "function fire(){if(sent||!document.querySelector(sel))return false;sent=true;"
           "at('seen '+sel);requestAnimationFrame(function(){at('frame');requestAnimationFrame("
           "function(){"
           "post(sel);});});return true;}"
           "function watch(){if(!fire()){var o=new MutationObserver(function(){if(fire())o."
           "disconnect();});o.observe(document.documentElement,{childList:true,subtree:true});}}"
           "document.addEventListener('readystatechange',function(){if(document.readyState=="
           "'interactive')at('document parsed');});"
           "document.addEventListener('DOMContentLoaded',function(){at('scripts run');});"
           "if(document.fonts)document.fonts.addEventListener('loadingdone',function f(){"
           "at('web font loaded');document.fonts.removeEventListener('loadingdone',f);});"
           "if(document.documentElement)watch();else document.addEventListener("
           "'DOMContentLoaded',watch);})();";
}

}  // namespace

// Can be called from any thread and never runs fn before returning. Tasks of this equal priority
// run in the order they were posted, so events reach the page in order; the default priority,
// instead of the idle one, keeps them from waiting behind redraws.
void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    free_posted);
}

bool GtkShell::Impl::from_app(const char* uri) const {
    return uri != nullptr && same_origin(uri, app_origin);
}

// Needs GTK initialised and start_url and app_origin set, which run() sees to. The signal handlers
// get this Impl as a bare pointer, so it has to outlive the window.
void GtkShell::Impl::create_window() {
    const WindowDefinition& def = context->window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
    requested = {def.width, def.height};
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kWindowCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    GdkGeometry hints{};
    hints.min_width = def.min_width;
    hints.min_height = def.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), def.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), def.resizable);
    if (GdkPixbuf* icon = app_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }

    const bool software_only = platform::graphics_available() == platform::Graphics::SoftwareOnly;

    // the start-up trace's spans of the web view's making, up to its page's load
    std::optional<StageSpan> web_span(std::in_place, stages(), "shell web context");
    // Both stay empty when there is no data folder; null is then passed on and WebKit picks its
    // default directories.
    std::string data_dir, cache_dir;
    if (auto folder = data_folder(files)) {
        discard(create_private_folder(files, *folder), "best effort");
        discard(create_private_folder(files, *folder / "webview"), "best effort");
        data_dir = (*folder / "webview" / "data").string();
        cache_dir = (*folder / "webview" / "cache").string();
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
        "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered before the first load, since the start page itself normally comes through this
    // scheme.
    webkit_web_context_register_uri_scheme(web, kAppScheme, serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure makes WebKit treat these pages like https ones, which some web features demand; CORS
    // enabled lets requests to the scheme take part in cross-origin checks instead of failing
    // outright.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    // The first list holds the origins allowed to notify, the second the refused ones, so the
    // start page does not have to ask for permission.
    webkit_web_context_initialize_notification_permissions(
        web, g_list_append(nullptr, webkit_security_origin_new_for_uri(start_url.c_str())),
        nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no early message is lost. The part after
    // "::" must equal the registered name.
    g_signal_connect(content, "script-message-with-reply-received::kestova", G_CALLBACK(on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kestova",
                                                                           nullptr);
    if (build::kDevelopment && !dev.paint_probe.empty()) {
        g_signal_connect(content, "script-message-received::kestovaDev", G_CALLBACK(on_dev_message),
                         this);
        webkit_user_content_manager_register_script_message_handler(content, "kestovaDev");
        // Injected at document start, because the moments it listens for, such as the end of
        // parsing, would have passed by the time of a later injection.
        WebKitUserScript* probe = webkit_user_script_new(
            paint_probe_script(dev.paint_probe).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, probe);
        webkit_user_script_unref(probe);
        g_signal_connect(
            web, "initialize-web-extensions",
            G_CALLBACK(+[](WebKitWebContext*, gpointer) { trace_moment("web process starting"); }),
            nullptr);
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                             trace_moment("window mapped");
                             return FALSE;
                         }),
                         nullptr);
    }

    // emplace destroys the old span before it makes the new one, so the stages follow each other
    // without overlapping.
    web_span.emplace(stages(), "shell web view");
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", build::kDevelopment ? TRUE : FALSE, "enable-fullscreen", TRUE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-html5-local-storage", TRUE,
        nullptr);
    // Compositing on a software rasteriser compiles shaders for every blur, gradient and shadow
    // of the first screen, which delays its first paint by seconds; painting without it is quicker.
    if (software_only)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context and the content manager can be set only while the view is being constructed. The
    // view holds its own references from here on, so the local ones are dropped.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                        "user-content-manager", content, "settings", settings,
                                        nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web);
    webkit_web_view_set_background_color(view, &kBackground);

    // Connected before the page load below, so that even the first navigation passes through
    // on_decide_policy.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    if (build::kDevelopment)
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);

    // The window now owns the view, so destroying the window ends both; request_close clears the
    // two pointers together.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    web_span.emplace(stages(), "shell page load");
    webkit_web_view_load_uri(view, start_url.c_str());
    web_span.reset();
    gtk_widget_show(GTK_WIDGET(view));
    window_alive = true;
    // An installed launcher's page opens on the splash and asks for this size, centred. Shown so
    // at once, the window is on the screen while the web process starts and the page loads, and
    // the splash paints the moment it is drawn; the installer's window waits for its page to size
    // it (show_window).
    if (is_installed(files)) {
        resize_window({def.installed_width, def.installed_height});
        center_window();
    }
}

// Turns one page message, such as {"cmd":"x","args":{"a":1}}, into an Invocation. Every message
// gets a responder first, so refused and malformed ones are answered as well and the page's
// promise settles.
void GtkShell::Impl::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    char* text = jsc_value_to_json(message, 0);
    // Parsing without exceptions gives a discarded value for bad text; that is not an object, so
    // the command comes out empty and is answered as malformed.
    Json parsed = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    std::string command = parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()
                              ? parsed["cmd"].get<std::string>()
                              : std::string();
    trace_moment("command " + command);

    // The answer may come long after this function has returned, so the reply and its script
    // context are both kept alive until the posted task has delivered it.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    // A handler may answer from any thread: this closure only queues a task, and the script value
    // is made and the references are dropped on the GTK thread.
    Responder responder([reply, js, command](Reply answer) {
        post_to_main([reply, js, command, answer = std::move(answer)] {
            JSCValue* value = nullptr;
            if (answer.kind() == Reply::Kind::Bytes) {
                value = bytes_reply(js, answer.text());
            } else {
                value = jsc_value_new_string(js, envelope(answer).c_str());
            }
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
            trace_moment("reply " + command);
        });
    });

    // Checked ahead of everything else, so a command from a foreign page reaches no handler. The
    // address is the one the view shows when the message arrives.
    if (!from_app(uri)) {
        console_err("[shell] refused command " + command + " from " + (uri ? uri : "?"));
        responder.answer(Reply::error("command refused: not from the launcher's page"));
        return;
    }
    if (command.empty()) {
        responder.answer(Reply::error("malformed command message"));
        return;
    }
    // Missing arguments, or ones that are not an object, become an empty object, so handlers can
    // look up keys without checking the type first.
    Invocation invocation{
        command,
        parsed.contains("args") && parsed["args"].is_object() ? parsed["args"] : Json::object(),
        responder};
    dispatch(invocation);
}

// Names starting with "plugin:" are taken first and never reach invoke_handler. A handler that
// returns true has taken on the duty to answer; false, or no handler at all, gives the page a "not
// found" error.
void GtkShell::Impl::dispatch(Invocation& invocation) {
    if (invocation.command.rfind("plugin:", 0) == 0) {
        handle_plugin(invocation.command, invocation.args, invocation.responder);
        return;
    }
    if (!invoke_handler || !invoke_handler(invocation)) {
        invocation.responder.answer(Reply::error(command_not_found_text(invocation.command)));
    }
}

// The listener runs synchronously and can keep the window open by setting close_prevented on the
// event. Without a listener the window closes.
void GtkShell::Impl::request_close() {
    WindowEvent event;
    event.window = context->window.label;
    event.kind = WindowEventKind::CloseRequested;
    if (window_listener)
        window_listener(event);
    if (event.close_prevented)
        return;
    // Cleared before the destruction, because signals raised while the window goes down could
    // otherwise make emit_now run a script in a dying view.
    window_alive = false;
    gtk_widget_destroy(window);
    window = nullptr;
    view = nullptr;
    exit_code = 0;
    gtk_main_quit();
}

// The name is quoted here, but payload_json goes into the script as it stands and must be valid
// JSON: "window-resized" with "null" calls window.__kestovaEvent("window-resized",null). An event
// sent before the page has defined that function is dropped without an error.
void GtkShell::Impl::emit_now(const std::string& name, const std::string& payload_json) {
    if (!window_alive || !view)
        return;
    const std::string script = "window.__kestovaEvent&&window.__kestovaEvent(" + Json(name).dump() +
                               "," + payload_json + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// The final FALSE leaves a value the user has already set in place.
void prepare_web_process_environment() {
    // Without a GPU the web process would still bring up OpenGL on the software rasteriser, which
    // holds its first page back by a tenth of a second; told before it starts, it skips that.
    if (platform::graphics_available() == platform::Graphics::SoftwareOnly)
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

GtkShell::GtkShell(Env& files, std::vector<std::string> process_argv, DevOptions dev)
    : impl_(std::make_unique<Impl>(files)) {
    impl_->owner = this;
    impl_->argv = std::move(process_argv);
    // Outside development builds the options are replaced by defaults, so the later tests of dev
    // fields need no build check of their own.
    impl_->dev = build::kDevelopment ? std::move(dev) : DevOptions{};
    impl_->catch_termination_signals();
}

GtkShell::~GtkShell() {
    impl_->release_termination_signals();
}

void GtkShell::manage_state(std::shared_ptr<AppState> state) {
    impl_->state = std::move(state);
}
// The hook is read by the first task run() posts, so it has to be set before run() is called.
void GtkShell::set_setup_hook(SetupHook hook) {
    impl_->setup_hook = std::move(hook);
}
void GtkShell::register_feature(ShellFeature feature) {
    impl_->features.push_back(feature);
}
void GtkShell::set_window_event_listener(WindowEventListener listener) {
    impl_->window_listener = std::move(listener);
}
void GtkShell::set_termination_listener(TerminationListener listener) {
    impl_->termination_listener = std::move(listener);
}
void GtkShell::set_invoke_handler(InvokeHandler handler) {
    impl_->invoke_handler = std::move(handler);
}

// Blocks until the loop ends and returns the exit code. Only the address of the context is kept,
// so it must stay alive for the whole run.
Result<int, ShellError> GtkShell::run(const AppContext& context) {
    impl_->context = dynamic_cast<const WindowContext*>(&context);
    if (impl_->context == nullptr)
        return fail(ShellError{ShellError::Kind::ForeignContext});
    // Before GDK starts: the class of the window (WM_CLASS, the Wayland app id) comes from the
    // program name, which would otherwise be whatever file name started the launcher.
    g_set_prgname(kWindowClass);
    // The checking form returns false when no display can be opened, where gtk_init would end the
    // process.
    if (const StageSpan span(impl_->stages(), "shell gtk init"); !gtk_init_check(nullptr, nullptr))
        return fail(ShellError{ShellError::Kind::NoDisplay});
    impl_->main_thread = std::this_thread::get_id();
    if (!impl_->dev.dev_server.empty()) {
        impl_->start_url = impl_->dev.dev_server;
        impl_->app_origin = std::string(origin_of(impl_->dev.dev_server));
    } else {
        impl_->app_origin = kAppOrigin;
        impl_->start_url = std::string(kAppOrigin) + "/" + impl_->context->window.url;
    }
    {
        const StageSpan span(impl_->stages(), "shell window");
        impl_->create_window();
    }
    // Set before the hook is queued, so the hook can already emit events or ask for the exit. It
    // is posted rather than called, because gtk_main_quit has an effect only inside a running
    // loop.
    impl_->running = true;
    post_to_main([impl = impl_.get()] {
        if (impl->setup_hook)
            impl->setup_hook();
    });
    gtk_main();
    impl_->running = false;
    impl_->window_alive = false;
    return impl_->exit_code.load();
}

// The payload is turned into text and the name copied before posting, so the caller's objects may
// go away at once. Outside the loop the event is dropped.
void GtkShell::emit_event(std::string_view name, const OrderedJson& payload) {
    if (!impl_->running)
        return;
    post_to_main([impl = impl_.get(), name = std::string(name),
                  json = payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)] {
        impl->emit_now(name, json);
    });
}

// True means that the exit has been queued, not that it has happened. The window listener gets no
// CloseRequested event this way, so it cannot prevent the exit. False means that there is no loop
// to end, and the caller has to finish by itself.
bool GtkShell::request_exit(int code) {
    if (!impl_->running)
        return false;
    impl_->exit_code = code;
    post_to_main([impl = impl_.get()] {
        if (impl->running) {
            impl->window_alive = false;
            gtk_main_quit();
        }
    });
    return true;
}

void GtkShell::clean_up() {
    impl_->window_alive = false;
}

// Reports only whether the program could be started; how it fares later is not seen. With the
// default flags PATH is not searched, so the first argument has to be a path.
Status<ShellError> GtkShell::start_program(const std::vector<std::string>& argv) {
    if (argv.empty())
        return fail(ShellError{ShellError::Kind::NoProgram});
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; the cast is there because the C
    // signature lacks const, and GLib does not write to the strings. The list has to end with a
    // null.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
        ShellError failed{ShellError::Kind::SpawnFailed};
        if (error) {
            failed.system = error->message;
            g_error_free(error);
        }
        return fail(std::move(failed));
    }
    return {};
}

void GtkShell::restart() {
    // This process ends either way: a launcher that did not start again is at least said.
    if (auto started = start_program(restart_command(impl_->argv)); !started)
        console_err("[restart] could not start the launcher again: " +
                    shell_error_text(started.error()));
    // Without a running loop nothing would carry out the exit, so the process is ended right here.
    if (!request_exit(0)) {
        clean_up();
        flush_and_exit(0);
    }
}

namespace {

// Runs `fn` on the main thread and waits for its result; at once when already there.
template <typename Fn>
auto on_main(GtkShell::Impl& impl, Fn fn) -> decltype(fn()) {
    // On the loop's thread, queueing and waiting would block the very loop that has to run the
    // task. With no loop running, a queued task would not be picked up, so fn runs in the caller's
    // thread.
    if (!impl.running || impl.on_main_thread())
        return fn();
    std::promise<decltype(fn())> promise;
    auto future = promise.get_future();
    // Capturing by reference works because this frame stays blocked in future.get() until the task
    // has set the promise.
    post_to_main([&] {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

}  // namespace

void GtkShell::show_message(std::string_view title, std::string_view text, MessageLevel level) {
    on_main(*impl_, [&] { impl_->message_dialog(std::string(title), std::string(text), level); });
}
bool GtkShell::ask_yes_no(std::string_view title, std::string_view text) {
    return on_main(*impl_,
                   [&] { return impl_->question_dialog(std::string(title), std::string(text)); });
}
std::optional<std::string> GtkShell::pick_folder(std::string_view title) {
    return on_main(*impl_, [&] {
        return impl_->chooser({.title = std::string(title), .kind = ChooserKind::Folder});
    });
}
std::optional<std::string> GtkShell::pick_file(std::string_view title) {
    return on_main(*impl_, [&] { return impl_->chooser({.title = std::string(title)}); });
}
void GtkShell::notify(std::string_view title, std::string_view body) {
    on_main(*impl_, [&] { impl_->desktop_notification(std::string(title), std::string(body)); });
}
// Unlike the dialogs above, this does not go through on_main but runs on the calling thread.
Status<ShellError> GtkShell::open_url(std::string_view url) {
    return impl_->open_url(std::string(url));
}

}  // namespace kestova::shell
