/*
 * Asks the systemd user manager over D-Bus to put a process into a transient scope, and blocks
 * until that job is finished. Each awaited step starts an asynchronous call and then drives a
 * private main context until a callback has filled its state or the shared deadline has passed.
 * The order is fixed: connect, subscribe to job signals, request the scope, wait for the removal
 * signal of that job. The order of the local variables matters as much, since their destructors
 * run in reverse around callbacks that may still write to them.
 */
#include "platform/linux/systemd_scope_linux.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace kestova::platform::linux_detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// unique_ptr does not call its deleter for null, so a step that left no error needs no special
// case.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// A main context of this call only, the thread's default while it lives, so that replies and
// signals are dispatched here and nowhere else.
class PrivateContext {
public:
    // The push must come before the GIO calls, because GIO delivers an asynchronous result to the
    // context that was the thread's default when the call was started.
    PrivateContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~PrivateContext() {
        // Sources still queued (late replies) are dropped with the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // Push and pop must pair up on one thread, so the object has to be destroyed on the thread
        // that made it.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // A copy would pop and release the same context twice.
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    // Runs the context until `done` holds or the deadline passed; false on the deadline.
    template <class Done>
    bool run_until(Clock::time_point deadline, Done done) {
        while (!done()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The rest is cut to whole milliseconds, so less than one left counts as passed. The
            // condition is tested first, so a step that finished just in time still succeeds.
            if (left.count() <= 0)
                return false;
            // The iteration below blocks until something is dispatched. This timer bounds the
            // block, so with 300 ms left the deadline is noticed even when no reply comes.
            GSource* wake = g_timeout_source_new(static_cast<guint>(left.count()));
            g_source_set_callback(
                wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(wake, context_);
            g_main_context_iteration(context_, TRUE);
            // When a reply woke the loop the timer is still attached; without this each round
            // would leave another one in the context.
            g_source_destroy(wake);
            g_source_unref(wake);
        }
        return true;
    }

private:
    GMainContext* context_;
};

// One asynchronous step's outcome, filled by its callback.
struct Pending {
    bool done = false;
    // Stored without a reference, unlike the result.
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
    ~Pending() {
        if (result)
            g_object_unref(result);
    }
    static void finish(GObject* source, GAsyncResult* result, gpointer self) {
        auto* pending = static_cast<Pending*>(self);
        pending->source = source;
        // GIO drops its own reference after the callback, but the finish function reads the result
        // later, once the loop has returned.
        pending->result = G_ASYNC_RESULT(g_object_ref(result));
        pending->done = true;
    }
};

// Cancels a step on the way out, so a callback never outlives the state it writes.
class Cancel {
public:
    Cancel() : cancellable_(g_cancellable_new()) {}
    ~Cancel() {
        // The cancelled call still completes, with an error, and its callback runs when the
        // context is drained. Cancel must therefore be destroyed before the PrivateContext, that
        // is, declared after it.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
};

struct JobRemoved {
    std::string job;
    std::string result;
};

void on_job_removed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer seen) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)")))
        return;
    guint32 id = 0;
    const gchar* job = nullptr;
    const gchar* unit = nullptr;
    const gchar* result = nullptr;
    // The & in the format borrows the strings from the parameters, which need not outlive the
    // callback, so the record below keeps copies.
    g_variant_get(parameters, "(u&o&s&s)", &id, &job, &unit, &result);
    static_cast<std::vector<JobRemoved>*>(seen)->push_back({job, result});
}

// Gives at least 1, even after the deadline: a negative number would not mean "too late" to GDBus,
// where -1 selects the default timeout.
int left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 1));
}

// Builds the unit name, job mode, properties and an empty list of auxiliary units. The returned
// value is floating, so the D-Bus call that receives it takes ownership and nobody here releases
// it.
GVariant* transient_scope_arguments(const std::string& unit, pid_t pid) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    const guint32 pids[] = {static_cast<guint32>(pid)};
    g_variant_builder_add(
        &properties, "(sv)", "PIDs",
        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, pids, 1, sizeof pids[0]));
    // Delegation leaves the cgroup subtree below the scope to the processes in it, instead of to
    // systemd.
    g_variant_builder_add(&properties, "(sv)", "Delegate", g_variant_new_boolean(TRUE));
    GVariantBuilder aux;
    g_variant_builder_init(&aux, G_VARIANT_TYPE("a(sa(sv))"));
    // The mode "fail" refuses the request when it conflicts with a queued job, rather than
    // replacing that job. g_variant_new also ends both builders, so they are not cleared here.
    return g_variant_new("(ssa(sv)a(sa(sv)))", unit.c_str(), "fail", &properties, &aux);
}

// A null error stands for a step that ran into the deadline, giving for example
// "StartTransientUnit: no answer".
JobError bus_error(const char* step, const GError* error, int code) {
    return JobError{std::string(step) + ": " + (error ? error->message : "no answer"), code};
}

}  // namespace

// An address set in the environment wins and is not checked. Otherwise a runtime folder of
// /run/user/1000 gives "unix:path=/run/user/1000/bus", but only if a socket exists there.
std::optional<std::string> user_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::nullopt;
    std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    // Characters such as a comma separate the parts of a D-Bus address, so a path holding one must
    // be escaped.
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

Status<JobError> start_delegated_scope(const std::string& unit, pid_t pid,
                                       std::chrono::milliseconds bound) {
    auto address = user_bus_address();
    if (!address)
        return fail(JobError{"find the user bus", ENOENT});
    // One deadline covers all the steps, so a slow connect leaves less time for the job.
    const auto deadline = Clock::now() + bound;
    // What the callbacks write outlives the context, whose last dispatch may still run them.
    Pending connecting;
    Pending starting;
    std::vector<JobRemoved> removed;
    PrivateContext context;
    Cancel cancel;

    g_dbus_connection_new_for_address(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel.get(), &Pending::finish, &connecting);
    if (!context.run_until(deadline, [&] { return connecting.done; }))
        return fail(bus_error("connect to the user bus", nullptr, ETIMEDOUT));
    GError* raw_error = nullptr;
    GDBusConnection* made = g_dbus_connection_new_for_address_finish(connecting.result, &raw_error);
    OwnedError error(raw_error);
    if (!made)
        return fail(bus_error("connect to the user bus", error.get(), ENOTCONN));
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(made);
    // Declared after the owner of the connection, so the close runs while that reference is still
    // held.
    struct Closer {
        GDBusConnection* bus;
        ~Closer() { g_dbus_connection_close_sync(bus, nullptr, nullptr); }
    } closer{bus.get()};

    // Job signals are sent only to subscribers; the subscription ends with the connection.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kManagerName, kManagerInterface, "JobRemoved", kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_job_removed, &removed, nullptr);
    // Destroyed before the closer, so the handler is removed while the connection is still open.
    struct Unsubscribe {
        GDBusConnection* bus;
        guint id;
        ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(bus, id); }
    } unsubscribe{bus.get(), subscription};
    // The reply is not awaited. Messages on one connection keep their order, so the manager gets
    // this before the request for the scope.
    g_dbus_connection_call(bus.get(), kManagerName, kManagerPath, kManagerInterface, "Subscribe",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, left_ms(deadline),
                           cancel.get(), nullptr, nullptr);

    g_dbus_connection_call(bus.get(), kManagerName, kManagerPath, kManagerInterface,
                           "StartTransientUnit", transient_scope_arguments(unit, pid),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           left_ms(deadline), cancel.get(), &Pending::finish, &starting);
    if (!context.run_until(deadline, [&] { return starting.done; }))
        return fail(bus_error("StartTransientUnit", nullptr, ETIMEDOUT));
    // raw_error is still null here, because a failed connect has returned above; GLib needs an
    // empty error slot on entry.
    GVariant* reply_raw = g_dbus_connection_call_finish(bus.get(), starting.result, &raw_error);
    error.reset(raw_error);
    if (!reply_raw) {
        // The call's own timeout can fire just before the loop sees the deadline, so both are
        // reported as ETIMEDOUT; other errors become EPERM.
        const bool late = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        return fail(bus_error("StartTransientUnit", error.get(), late ? ETIMEDOUT : EPERM));
    }
    OwnedVariant reply(reply_raw);
    const gchar* job_path = nullptr;
    g_variant_get(reply.get(), "(&o)", &job_path);
    const std::string job = job_path;

    std::optional<std::string> result;
    // The signal may be dispatched before the reply that names the job. Removals are therefore
    // recorded whatever their job, and the list is searched once the path is known; a match
    // already stored ends the wait at once.
    auto finished = [&] {
        for (const auto& seen : removed) {
            if (seen.job == job)
                result = seen.result;
        }
        return result.has_value();
    };
    if (!context.run_until(deadline, finished))
        return fail(JobError{"wait for the scope job " + job, ETIMEDOUT});
    // A job is also removed when it failed, was cancelled or timed out, so the signal alone does
    // not prove that the scope started.
    if (*result != "done")
        return fail(JobError{"scope job " + *result, EIO});
    return {};
}

}  // namespace kestova::platform::linux_detail
