// Termination signals through GLib: its handler only wakes the main loop, and the listener then
// runs there like any other event.
#include <glib-unix.h>
#include <signal.h>

#include "shell/gtk_impl.h"

namespace kestova::shell {

namespace {

struct CaughtSignal {
    GtkShell::Impl* impl;
    TerminationSignal signal;
};

gboolean on_signal(gpointer data) {
    auto* caught = static_cast<CaughtSignal*>(data);
    if (caught->impl->termination_listener)
        caught->impl->termination_listener(caught->signal);
    return G_SOURCE_CONTINUE;  // a later signal reaches the listener too, which ignores it
}

void free_caught(gpointer data) {
    delete static_cast<CaughtSignal*>(data);
}

}  // namespace

void GtkShell::Impl::catch_termination_signals() {
    const std::pair<int, TerminationSignal> caught[] = {
        {SIGTERM, TerminationSignal::Terminate},
        {SIGHUP, TerminationSignal::HangUp},
        {SIGINT, TerminationSignal::Interrupt},
    };
    for (const auto& [number, signal] : caught) {
        signal_sources.push_back(g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, number, on_signal, new CaughtSignal{this, signal}, free_caught));
    }
}

void GtkShell::Impl::release_termination_signals() {
    for (guint source : signal_sources)
        g_source_remove(source);
    signal_sources.clear();
}

}  // namespace kestova::shell
