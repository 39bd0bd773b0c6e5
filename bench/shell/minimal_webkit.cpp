// The yardstick of the start-up benchmark: the least a GTK/WebKitGTK program does to show one
// static page. Prints "painted" once the page has drawn its first frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

const char* kPage =
    "<!doctype html><html><body style='background:#0a0b10;color:#fff'><h1>Kestova</h1>"
    "<script>requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "window.webkit.messageHandlers.probe.postMessage('painted');});});</script></body></html>";

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::printf("painted\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "probe");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
