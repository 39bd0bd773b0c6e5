// A stand-in for the user's service manager on a private bus: owns org.freedesktop.systemd1,
// writes every call it gets to a record file (one JSON object a line) and answers
// StartTransientUnit the way its mode says; "move" also makes the scope's group below
// SCOPE_PARENT and moves the processes into it, as the real one does.
//   fake_systemd done|move|failed|refuse|silent RECORD_FILE [SCOPE_PARENT]
// It prints "ready" once it owns the name.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kInterface = "org.freedesktop.systemd1.Manager";
// GLib checks incoming calls against this description before on_call runs, so the argument types
// there can be relied on. A new method needs an entry here as well as a branch there.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.systemd1.Manager'>"
    "<method name='Subscribe'/>"
    "<method name='StartTransientUnit'>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a(sv)' direction='in'/><arg type='a(sa(sv))' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<signal name='JobRemoved'><arg type='u'/><arg type='o'/><arg type='s'/><arg type='s'/>"
    "</signal></interface></node>";

// Set once by main before the loop starts, then only read by the call handler.
std::string mode;
std::string record_file;
std::string scope_parent;

// The stream is a temporary that closes at the end of the statement, so the line is in the file
// before the caller gets its answer.
void record(const nlohmann::json& line) {
    std::ofstream(record_file, std::ios::app) << line.dump() << "\n";
}

// Booleans and lists of unsigned numbers become JSON values, so process ids can be compared and
// used as numbers. Other types become GVariant text.
nlohmann::json describe(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return static_cast<bool>(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("au"))) {
        gsize count = 0;
        // The array points into the value's own memory: it must not be freed and lasts only as
        // long as the value.
        auto* items =
            static_cast<const guint32*>(g_variant_get_fixed_array(value, &count, sizeof(guint32)));
        nlohmann::json list = nlohmann::json::array();
        for (gsize i = 0; i < count; ++i)
            list.push_back(items[i]);
        return list;
    }
    // TRUE adds type annotations, so an unsigned 5 is printed as "uint32 5" and differs from a
    // signed one. The text is the caller's to free.
    gchar* text = g_variant_print(value, TRUE);
    nlohmann::json printed = text;
    g_free(text);
    return printed;
}

void emit_removed(GDBusConnection* bus, guint32 id, const std::string& job, const std::string& unit,
                  const char* result) {
    // With no destination the signal is broadcast, and the connection takes over the floating
    // variant.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "JobRemoved",
                                  g_variant_new("(uoss)", id, job.c_str(), unit.c_str(), result),
                                  nullptr);
}

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Subscribe") == 0) {
        record({{"method", "Subscribe"}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const gchar* name = nullptr;
    const gchar* start_mode = nullptr;
    GVariantIter* properties = nullptr;
    GVariantIter* aux = nullptr;
    // The & in the format borrows the strings from the parameters, so they are not freed. The two
    // iterators are owned and are freed below.
    g_variant_get(parameters, "(&s&sa(sv)a(sa(sv)))", &name, &start_mode, &properties, &aux);
    nlohmann::json line = {{"method", "StartTransientUnit"},
                           {"name", name},
                           {"mode", start_mode},
                           {"properties", nlohmann::json::object()},
                           {"aux", g_variant_iter_n_children(aux)}};
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed but the value is a new reference, released in each round.
    while (g_variant_iter_next(properties, "(&sv)", &key, &value)) {
        line["properties"][key] = describe(value);
        g_variant_unref(value);
    }
    // This happens before the reply and the signal, so a caller told that the job is done finds
    // its processes already in the group.
    if (mode == "move") {
        const std::string group = scope_parent + "/" + name;
        ::mkdir(group.c_str(), 0755);
        // The kernel takes one process id per write to cgroup.procs, hence a new stream for each.
        // Without PIDs the default empty list moves nothing.
        for (const auto& pid : line["properties"].value("PIDs", nlohmann::json::array()))
            std::ofstream(group + "/cgroup.procs") << pid.get<unsigned>() << std::flush;
    }
    g_variant_iter_free(properties);
    g_variant_iter_free(aux);
    record(line);
    const std::string unit = name;

    // The refused call has already been recorded, so a test can still see what was asked for.
    if (mode == "refuse") {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.systemd1.UnitExists", "Unit already exists.");
        return;
    }
    const std::string job = "/org/freedesktop/systemd1/job/7";
    // The reply goes out before the signals, as the caller needs the job path to recognise its own
    // job.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", job.c_str()));
    // The caller has a job path but never hears of its end, which exercises its waiting.
    if (mode == "silent")
        return;
    // Another client's job ends first: only the job that was asked for counts.
    emit_removed(bus, 6, "/org/freedesktop/systemd1/job/6", "other.scope", "failed");
    emit_removed(bus, 7, job, unit, mode == "failed" ? "failed" : "done");
}

}  // namespace

int main(int argc, char** argv) {
    // Each failing step of the start has its own exit code, from 2 for wrong arguments to 6 for a
    // name already taken.
    if (argc != 3 && argc != 4)
        return 2;
    mode = argv[1];
    record_file = argv[2];
    if (argc == 4)
        scope_parent = argv[3];
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return 3;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name also
    // finds the object.
    if (!node || !g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable,
                                                    nullptr, nullptr, &error))
        return 4;
    // Flag 4 asks not to be queued: if the name is taken, the answer comes at once and is not 1.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.systemd1", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned)
        return 5;
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    if (reply != 1)  // not the primary owner
        return 6;
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush a waiting parent would not see the line.
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Nothing quits the loop; the process serves calls until it is ended from outside.
    g_main_loop_run(loop);
    return 0;
}
