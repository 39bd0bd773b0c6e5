// Sizing, centring and first showing of the window. The window manager applies a resize
// later, so centring waits for the size it confirms instead of reading the size before.
#include "shell/gtk_impl.h"
#include "shell/startup_trace.h"
#include "util/console.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace kestova::shell {

namespace {

constexpr guint kCenterWaitMs = 500;  // a window manager that never confirms the size
constexpr guint kShowGraceMs = 2000;  // a page that never sizes its window

GdkRectangle work_area(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkMonitor* monitor = gdk && gtk_widget_get_mapped(window)
                              ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

void move_to_center(GtkWidget* window, GtkShell::Impl::Size size) {
    const GdkRectangle area = work_area(window);
    if (area.width == 0)
        return;
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - size.width) / 2,
                    area.y + (area.height - size.height) / 2);
}

// Under Wayland the compositor alone places windows: a client cannot move or centre its own.
bool can_place(GtkWidget* window) {
#ifdef GDK_WINDOWING_WAYLAND
    return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window));
#else
    return true;
#endif
}

}  // namespace

void GtkShell::Impl::show_window() {
    if (shown || !window)
        return;
    shown = true;
    if (show_fallback) {
        g_source_remove(show_fallback);
        show_fallback = 0;
    }
    trace_moment("window shown");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    console_out("[shell] window shown at " + std::to_string(requested.width) + "x" +
                std::to_string(requested.height));
}

void GtkShell::Impl::resize_window(Size size) {
    requested = size;
    gtk_window_resize(GTK_WINDOW(window), size.width, size.height);
}

void GtkShell::Impl::center_window() {
    if (!can_place(window)) {
        show_window();
        return;
    }
    if (!shown) {
        // Placed before it is mapped: the window manager maps it there at the asked size.
        move_to_center(window, requested);
        center_pending = true;
        show_window();
    } else if (confirmed == requested) {
        move_to_center(window, confirmed);
        return;
    } else {
        center_pending = true;
    }
    if (center_fallback)
        g_source_remove(center_fallback);
    center_fallback = g_timeout_add(
        kCenterWaitMs,
        [](gpointer data) {
            auto* impl = static_cast<Impl*>(data);
            impl->center_fallback = 0;
            if (impl->center_pending && impl->window) {
                impl->center_pending = false;
                move_to_center(impl->window,
                               impl->confirmed.width ? impl->confirmed : impl->requested);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::Impl::on_configured(Size size) {
    confirmed = size;
    if (center_pending && size == requested) {
        center_pending = false;
        if (center_fallback) {
            g_source_remove(center_fallback);
            center_fallback = 0;
        }
        move_to_center(window, size);
    }
}

void GtkShell::Impl::show_later() {
    if (shown || show_fallback)
        return;
    show_fallback = g_timeout_add(
        kShowGraceMs,
        [](gpointer data) {
            auto* impl = static_cast<Impl*>(data);
            impl->show_fallback = 0;
            impl->show_window();
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace kestova::shell
