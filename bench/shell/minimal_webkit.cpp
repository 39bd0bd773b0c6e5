// The yardstick of the start-up benchmark: the least a GTK/WebKitGTK program does to show one
// static page. Prints "painted" once the page has drawn its first frame, and before that the
// moments the launcher's start-up trace also has ("[dev] stage MS at NAME", monotonic clock).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The page posts "seen" while its script is parsed, "frame" from the first animation callback and
// "painted" from one requested inside it. That second callback belongs to the next frame, so the
// first has been produced by then.
const char* kPage =
    "<!doctype html><html><body style='background:#0a0b10;color:#fff'><h1>Kestova</h1>"
    "<script>window.webkit.messageHandlers.probe.postMessage('seen');"
    "requestAnimationFrame(function(){window.webkit.messageHandlers.probe.postMessage('frame');"
    "requestAnimationFrame(function(){"
    "window.webkit.messageHandlers.probe.postMessage('painted');});});</script></body></html>";

// 12 s and 345,678,000 ns print as 12345.678. Each line is flushed at once, because stdout is
// fully buffered when it goes to a pipe.
void moment(const char* name) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("[dev] stage %.3f at %s\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6, name);
    std::fflush(stdout);
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (std::strcmp(text, "painted") == 0) {
        moment("painted");
        std::printf("painted\n");
        std::fflush(stdout);
    } else if (std::strcmp(text, "frame") == 0) {
        moment("page frame");
    } else {
        moment("page seen");
    }
    // jsc_value_to_string hands over a new string, which the handler must free.
    g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // The event value is the index, so the names must stay in the order of WebKitLoadEvent, from
    // started (0) to finished (3).
    static const char* names[] = {"load started", "load redirected", "load committed",
                                  "load finished"};
    moment(names[event]);
}

}  // namespace

int main(int argc, char** argv) {
    moment("main");
    gtk_init(&argc, &argv);
    moment("gtk ready");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
    // FALSE lets other handlers see the event too.
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                         moment("window mapped");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(
        webkit_web_context_get_default(), "initialize-web-extensions",
        G_CALLBACK(+[](WebKitWebContext*, gpointer) { moment("web process starting"); }), nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can slip in between. "probe" must
    // match the name the page's script uses.
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "probe");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    moment("window built");
    gtk_widget_show_all(window);
    // Runs until the window is destroyed; "painted" does not end the program.
    gtk_main();
    return 0;
}
