/*
 * Takes the process from its options to a running shell and hands back an exit code. One
 * ModuleContext carries the seams, settings, hooks and state; registration fills it first, because
 * recovery and the command handlers both work through it. Control then runs in a fixed order:
 * launcher lock, recovery, API client, shell handlers, application context, shell loop. A failure
 * before the loop returns a code without opening the shell, while a failure of the loop itself
 * aborts. The lifecycle and dispatcher objects are kept alive by the closures handed to the shell.
 */
#include "core/startup.h"

#include <pthread.h>

#include <cstdlib>

#include "api/api_client.h"
#include "api/http_client.h"
#include "base/diagnostics.h"
#include "base/process_exit.h"
#include "build_config.h"
#include "contract/app_state.h"
#include "contract/module_context.h"
#include "core/dispatcher.h"
#include "core/launcher_lock.h"
#include "core/lifecycle.h"
#include "core/startup_report.h"
#include "platform/env.h"
#include "platform/job.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/utf8.h"

namespace kestova {

namespace {

// 8 * 1024 * 1024 = 8388608 bytes. The message printed when the thread cannot be made spells the
// size out, so the two have to change together.
constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// C0 controls, DEL and C1 controls (U+0080..U+009F, two bytes in UTF-8).
std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            continue;
        }
        // The lead byte alone does not decide: U+0085 is c2 85 and both bytes go, while U+00A9 is
        // c2 a9 and both stay. The bounds check lets a c2 at the very end through unchanged.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Journals come before unfinished installs, and reconciling comes last, so it sees what the first
// two have put back. The empty set means that no journal is skipped, as no deployment of this
// process can be running yet.
std::vector<std::string> startup_recovery(const CoreHooks& hooks) {
    std::vector<std::string> lines = hooks.recover_journals({});
    for (std::string& line : hooks.recover_unfinished_installs()) {
        lines.push_back(std::move(line));
    }
    // Printed before reconciling, so its lines reach the returned list but not the console.
    for (const std::string& line : lines) {
        console_out("[recovery] " + line);
    }
    for (std::string& line : hooks.reconcile_installs()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// A seam that is set replaces the compiled endpoint or key by itself; the other keeps its compiled
// value. The media domain has no seam.
ModuleSettings module_settings(const DevSeams& seams) {
    return ModuleSettings{build::kMediaDomain,
                          seams.update_endpoint.value_or(build::kUpdateEndpoint),
                          seams.update_pubkey.value_or(build::kUpdatePublicKey)};
}

// Stands in when the options bring no builder. It uses the compiled updater values alone and
// cannot fail.
ContextResult default_context() {
    auto context = std::make_shared<AppContext>();
    context->updater_endpoint = build::kUpdateEndpoint;
    context->updater_public_key = build::kUpdatePublicKey;
    return std::shared_ptr<const AppContext>(std::move(context));
}

// Shared between the waiting thread and the new one. It lives on the waiting thread's stack, which
// works only because that thread joins before leaving. The result is optional because it has no
// value until the builder returns.
struct ContextThread {
    const ContextBuilder* build;
    std::optional<ContextResult> result;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ContextThread*>(arg);
    // The result travels through the job and not through the thread's return value, which is why
    // null is returned.
    job->result.emplace((*job->build)());
    return nullptr;
}

}  // namespace

StartupOptions default_startup_options() {
    StartupOptions options;
    options.base_url = build::kBaseUrl;
    return options;
}

std::string user_agent() {
    return std::string(kProductWord) + "/" + build::kVersion;
}

std::string device_label_from(
    const std::function<std::optional<std::string>(const char*)>& lookup) {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME", "USERNAME"}) {
        const std::optional<std::string> value = lookup(name);
        // An invalid value is passed over, not repaired, because the steps below work on UTF-8
        // characters.
        if (!value || !is_valid_utf8(*value)) {
            continue;
        }
        // Cleaning has to come before trimming: in "\x01 PC" the control character shields the
        // space, so trimming first would leave " PC". A value with nothing left after both steps
        // falls through to the next name.
        const std::string cleaned = without_control_characters(*value);
        const std::string_view trimmed = trim_unicode_whitespace(cleaned);
        if (!trimmed.empty()) {
            return utf8_take_chars(trimmed, kDeviceLabelMaxChars);
        }
    }
    return kFallbackDeviceLabel;
}

std::string device_label() {
    return device_label_from([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Unset becomes nullopt, since building a string from a null pointer is undefined. A
        // variable that is set but empty is dropped later, by the trim.
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    });
}

ContextResult build_context_on_large_stack(const ContextBuilder& build) {
    // The thread gets pointers to this local and to the caller's builder; both outlive it because
    // of the join below.
    ContextThread job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    bool created = pthread_attr_init(&attr) == 0;
    // The chain stops at its first failure, so the attributes are not used unless they were
    // initialised, and no thread starts with a default stack size.
    created = created && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
              pthread_create(&thread, &attr, &context_thread_main, &job) == 0;
    if (!created) {
        console_err("unable to create thread with 8MiB stack");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    // After the join the optional holds a value, because the thread's function fills it before
    // returning. A builder that reports an error fills it too, with that error.
    return std::move(*job.result);
}

int run_until_exit(Shell& shell, const StartupOptions& options, Env& env,
                   std::shared_ptr<Diagnostics> diagnostics) {
    auto context = std::make_shared<ModuleContext>();
    context->seams = options.seams;
    context->settings = module_settings(options.seams);
    context->env = &env;
    context->state->diagnostics = diagnostics;
    const StageTrace& stages = diagnostics->stages;
    DiagLog& log = diagnostics->log;
    // Registration only fills the table and the hooks; recovery below already needs the hooks.
    auto table = std::make_shared<CommandTable>();
    // The core's bodies go in before the modules' callback runs, so the callback finds a table and
    // a context that are already set up.
    register_core_commands(*table);
    if (options.register_commands) {
        options.register_commands(*table, *context);
    }

    const CoreHooks& hooks = context->hooks;
    hooks.harden_dll_search_path();

    // Before recovery: a second launcher must not roll back what the first is still placing.
    if (const StageSpan span(stages, "startup lock");
        take_launcher_lock(env, kLauncherLockWait) == LauncherLockOutcome::Taken) {
        console_err(kAnotherLauncherLine);
        // Finding another launcher at work is an ordinary end, hence code 0. Nothing has been
        // recovered or changed by then.
        return 0;
    }
    // Declared outside the block so that the lines outlast the stage span, which ends with the
    // recovery itself.
    std::vector<std::string> recovery_lines;
    {
        const StageSpan span(stages, "startup recovery");
        // Before the roll-back: a killed launcher's install script must not write into it.
        discard(platform::remove_left_jobs(), "best effort");
        recovery_lines = startup_recovery(hooks);
    }
    // The count is of lines, from whichever of the three recovery hooks they came.
    if (!recovery_lines.empty()) {
        record_event_as(log, EventKind::recovery_ran, Severity::info,
                        "unwound a deployment left by a previous run",
                        Json{{"journals", recovery_lines.size()}});
    }
    record_event_as(log, EventKind::client_started, Severity::info, "launcher started",
                    Json{{"version", build::kVersion}});

    if (!options.base_url.starts_with("https://")) {
        console_err("[fatal] could not initialise API client: " +
                    ApiError::insecure_endpoint().text());
        return 1;
    }
    HttpClientOptions http_options;
    http_options.user_agent = user_agent();
    // One seam value sets all three limits alike; without it the defaults of HttpClientOptions
    // stand.
    if (auto limit = options.seams.network_time_limit) {
        http_options.total_timeout = http_options.connect_timeout = http_options.stall_window =
            *limit;
    }
    if (options.extra_ca_file) {
        http_options.extra_ca_file = *options.extra_ca_file;
    }
    // The lambda ends the stage span as soon as the client is made, while the result stays usable
    // below.
    auto http = [&] {
        const StageSpan span(stages, "startup http client");
        return HttpClient::create(std::move(http_options));
    }();
    if (!http) {
        console_err("[fatal] could not initialise API client: " +
                    ApiError::network_failure(http.error().text()).text());
        return 1;
    }

    const std::shared_ptr<AppState>& state = context->state;
    state->api =
        std::make_shared<ApiClient>(env, options.base_url, device_label(), *http, diagnostics);
    // The lines are moved from here on, so the event above had to read their number first. The
    // startup_report command copies these notes and clear_recovery_state empties them.
    state->recovery_notes = std::make_shared<RecoveryNotes>(std::move(recovery_lines));

    runtime::start();
    // The sink holds the shell by reference, so it is taken out again once the loop has ended.
    diagnostics->events.set_sink([&shell](std::string_view name, const OrderedJson& payload) {
        shell.emit_event(name, payload);
    });

    // Setup, window events and termination signals share this one object, so what one of them
    // records is visible to the others.
    auto lifecycle = std::make_shared<Lifecycle>(shell, env, state, options.lifecycle_steps);
    auto dispatcher = std::make_shared<Dispatcher>(table, context, shell);
    shell.manage_state(state);
    shell.set_setup_hook([lifecycle] { lifecycle->setup(); });
    shell.register_feature(ShellFeature::Updater);
    shell.register_feature(ShellFeature::Notification);
    shell.register_feature(ShellFeature::UrlOpener);
    shell.register_feature(ShellFeature::Dialog);
    shell.set_window_event_listener(
        [lifecycle](WindowEvent& event) { lifecycle->on_window_event(event); });
    shell.set_termination_listener(
        [lifecycle](TerminationSignal signal) { lifecycle->on_termination_signal(signal); });
    shell.set_invoke_handler(
        [dispatcher](Invocation& invocation) { return dispatcher->invoke_handler(invocation); });

    // Built after the handlers are in place. The conditional picks the default builder when the
    // option is an empty function, which would throw if called.
    auto app_context = [&] {
        const StageSpan span(stages, "startup context");
        return build_context_on_large_stack(
            options.build_context ? options.build_context : ContextBuilder(default_context));
    }();
    if (!app_context) {
        console_err("[fatal] the generated application context failed during creation: " +
                    shell_error_text(app_context.error()));
        return 101;
    }

    auto outcome = shell.run(**app_context);
    // The window is gone: later events are dropped.
    diagnostics->events.set_sink({});
    if (!outcome) {
        console_err("[fatal] the application could not run: " + shell_error_text(outcome.error()));
        // Aborting here skips the flush and exit in run(), unlike the failures above, which return
        // their code to it.
        std::abort();
    }
    return *outcome;
}

void run(Shell& shell, const StartupOptions& options, Env& env,
         std::shared_ptr<Diagnostics> diagnostics) {
    // run_until_exit has returned, and its locals are gone, before flush_and_exit is entered.
    flush_and_exit(run_until_exit(shell, options, env, std::move(diagnostics)));
}

}  // namespace kestova
