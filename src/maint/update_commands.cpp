/*
 * Answers the two update commands: one asks whether a newer version is offered, the other
 * downloads it, installs it and hands over to the new program. Each call builds its updater from
 * the settings, and both report what happened to the server as events. An install takes the update
 * mark, refuses while a game runs, finishes journal recovery and only then goes to the network.
 * Calls share two pieces of state: the atomic mark that admits one install at a time, and the
 * version last reported by a silent check, guarded by a mutex.
 */
#include "maint/update_commands.h"

#include <atomic>
#include <mutex>

#include "api/api_client.h"
#include "api/http_client.h"
#include "base/data_root.h"
#include "base/event_sink.h"
#include "base/process_exit.h"
#include "build_config.h"
#include "contract/module_context.h"
#include "contract/shell.h"
#include "maint/install_location.h"
#include "maint/texts.h"
#include "maint/update_feature.h"
#include "platform/env.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {

namespace {

// Clears the one-update-at-a-time mark when an update ends without ending the process.
struct UpdateRun {
    explicit UpdateRun(std::atomic<bool>& running) : running(running) {}
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;
    // Runs on each return path of install_update, so a failed or refused update does not block the
    // next one.
    ~UpdateRun() { running = false; }
    std::atomic<bool>& running;
};

OrderedJson check_answer(bool available, const std::string& version, const std::string& notes,
                         bool mandatory) {
    OrderedJson answer = OrderedJson::object();
    answer["available"] = available;
    answer["version"] = version;
    answer["current_version"] = build::kVersion;
    answer["notes"] = notes;
    answer["mandatory"] = mandatory;
    return answer;
}

// A missing member or one that is not a boolean, such as the string "true", counts as not
// mandatory; the type is tested before the value is read.
bool is_mandatory(const Json& release) {
    auto found = release.find("mandatory");
    return found != release.end() && found->is_boolean() && found->get<bool>();
}

// This process's arguments after the program name.
std::vector<std::string> process_arguments(const Env& env) {
    std::vector<std::string> args;
    auto cmdline = env.read_file("/proc/self/cmdline");
    if (!cmdline) {
        return args;
    }
    // The arguments are separated by NUL bytes. For "launcher\0--quiet\0" the first pass skips
    // "launcher", the second stores "--quiet", and the emptied view ends the loop. Two NULs in a
    // row give an empty argument, which is kept so that later arguments hold their places.
    std::string_view rest = *cmdline;
    bool first = true;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        if (!first) {
            args.emplace_back(rest.substr(0, end));
        }
        first = false;
        // The last argument had no closing NUL; it is already stored, and there is nothing left to
        // step over.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return args;
}

Failure<UpdateCommandError> refused(UpdateCommandError::Kind kind) {
    return fail(UpdateCommandError{kind, {}, {}});
}

Failure<UpdateCommandError> check_failed(UpdateCommandError::Kind kind, UpdateCheckError error) {
    return fail(UpdateCommandError{kind, std::move(error), {}});
}

// Downloads and checks the offered package and writes it as the installed program, which it
// answers.
Result<std::filesystem::path, UpdateError> download_and_install(Env& env, const HttpClient& http,
                                                                const Updater& updater,
                                                                const UpdateOffer& offer,
                                                                const Events& events) {
    auto package = TRY(
        download_update(http, updater, offer,
                        [&events](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                            OrderedJson progress = OrderedJson::object();
                            progress["downloaded"] = downloaded;
                            // An unannounced length goes out as 0, so a listener must read a total
                            // of 0 as unknown.
                            progress["total"] = total.value_or(0);
                            events.emit("update-progress", progress);
                        }));
    auto program = installed_program(env);
    if (!program) {
        return fail(UpdateError::install(kNoDataRootText));
    }
    // Reached only when download_update has accepted the signature and the machine type; before
    // that the installed program is not touched.
    TRY(install_update_package(env, package.bytes(), *program));
    return *program;
}

}  // namespace

std::string update_command_text(const UpdateCommandError& error) {
    using Kind = UpdateCommandError::Kind;
    switch (error.kind) {
        case Kind::UpdaterUnavailable:
            return kUpdaterUnavailableText + error.check.text();
        case Kind::CheckFailed:
            return kUpdateCheckFailedText + error.check.text();
        case Kind::UnderWay:
            return kUpdateUnderWayText;
        case Kind::WhilePlaying:
            return kUpdateWhilePlayingText;
        case Kind::NoUpdate:
            return kNoUpdateText;
        case Kind::InstallFailed:
            return kUpdateFailedText + error.install.message;
    }
    // The switch returns for each named kind; this line answers a value outside the enum.
    return kNoUpdateText;
}

// The compare and the store share one lock, so two silent checks that find the same version at
// once cannot both get true.
bool UpdateCommands::note_reported_version(std::string_view version) {
    std::lock_guard lock(reported_mutex_);
    if (last_reported_version_ && *last_reported_version_ == version) {
        return false;
    }
    last_reported_version_ = std::string(version);
    return true;
}

void report_update_event(const ApiClient& api, std::string_view event,
                         std::optional<std::string> to_version, std::optional<std::string> detail) {
    Json body = Json::object();
    body["event"] = event;
    body["fromVersion"] = build::kVersion;
    // An absent version or detail is sent as an explicit null, so the body has the same four
    // members for each event.
    body["toVersion"] = to_version ? Json(*to_version) : Json(nullptr);
    body["detail"] = detail ? Json(*detail) : Json(nullptr);
    HttpRequest request;
    request.method = "POST";
    request.url = api.base_url() + "/api/launcher/update/event";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dump_compact(body);
    discard(api.http().send(request), "best effort");
}

Result<OrderedJson, UpdateCommandError> UpdateCommands::check_for_update(const ApiClient& api,
                                                                         bool silent) {
    auto updater = obtain_updater(settings_);
    if (!updater) {
        return check_failed(UpdateCommandError::Kind::UpdaterUnavailable, updater.error());
    }
    auto offer = check_update(api.http(), *updater);
    if (!offer) {
        return check_failed(UpdateCommandError::Kind::CheckFailed, offer.error());
    }
    // The result has three outcomes: an error, handled above, a success without an offer, and a
    // success with one. Without an offer the answer carries the running version as "version".
    if (!offer->has_value()) {
        if (!silent) {
            report_update_event(api, "check", std::nullopt, std::nullopt);
        }
        return check_answer(false, build::kVersion, "", false);
    }
    const UpdateOffer& found = **offer;
    // A silent check reports a version once in a row: two silent checks that find 1.4.0 send one
    // event. A check that is not silent reports each time and, as the left side decides, leaves
    // the remembered version alone.
    if (!silent || note_reported_version(found.version)) {
        report_update_event(api, "check", found.version, std::nullopt);
    }
    return check_answer(true, found.version, found.notes, is_mandatory(found.release));
}

Status<UpdateCommandError> UpdateCommands::install_update(const ModuleContext& context,
                                                          Shell& shell) {
    // Exchange tests and sets the mark in one step, so of two simultaneous calls just one goes on.
    // The refused call must return before UpdateRun is built, or its destructor would clear the
    // mark of the update still running.
    if (update_running_.exchange(true)) {
        return refused(UpdateCommandError::Kind::UnderWay);
    }
    UpdateRun run(update_running_);
    const CoreHooks& hooks = context.hooks;
    const std::shared_ptr<AppState>& state = context.state;
    if (hooks.any_game_running(state)) {
        return refused(UpdateCommandError::Kind::WhilePlaying);
    }
    for (const std::string& problem : hooks.stop_running_games(state)) {
        console_err("[update] restore problem: " + problem);
    }
    // The hook is copied into the task, which then does not depend on the context. The join below
    // waits for recovery to end before the update goes on; if it yields no lines, the update
    // continues without them.
    auto recovery =
        runtime::spawn_blocking([recover = hooks.recover_journals] { return recover({}); });
    if (auto lines = recovery.join()) {
        for (const std::string& line : *lines) {
            console_out("[update] " + line);
        }
    }

    auto updater = obtain_updater(settings_);
    if (!updater) {
        return check_failed(UpdateCommandError::Kind::UpdaterUnavailable, updater.error());
    }
    const ApiClient& api = *state->api;
    // The offer is fetched afresh, so the install does not depend on an earlier check_for_update
    // or on what that call found.
    auto checked = check_update(api.http(), *updater);
    if (!checked) {
        return check_failed(UpdateCommandError::Kind::CheckFailed, checked.error());
    }
    if (!checked->has_value()) {
        return refused(UpdateCommandError::Kind::NoUpdate);
    }
    const UpdateOffer& offer = **checked;
    report_update_event(api, "download_start", offer.version, std::nullopt);

    auto installed =
        download_and_install(env_, api.http(), *updater, offer, state->diagnostics->events);
    if (!installed) {
        const UpdateError& failure = installed.error();
        // Only a signature failure is reported as verify_fail. The other kinds, a download that
        // broke off among them, go out as install_fail.
        const bool unsigned_package = failure.kind == UpdateError::Kind::Signature;
        report_update_event(api, unsigned_package ? "verify_fail" : "install_fail", offer.version,
                            failure.message);
        return fail(UpdateCommandError{UpdateCommandError::Kind::InstallFailed, {}, failure});
    }

    report_update_event(api, "install_ok", offer.version, std::nullopt);
    // The first argument is the installed path, not the path of the running process, which may lie
    // elsewhere. The rest are this process's own arguments, so the new launcher starts with the
    // same options.
    std::vector<std::string> argv{installed->string()};
    for (std::string& arg : process_arguments(env_)) {
        argv.push_back(std::move(arg));
    }
    if (auto started = shell.start_program(argv); !started) {
        console_err("[update] the new launcher could not be started: " +
                    shell_error_text(started.error()));
    }
    // When the shell does not take the exit request, the process cleans up and ends here, so the
    // old launcher does not stay open beside the new one.
    if (!shell.request_exit(0)) {
        shell.clean_up();
        flush_and_exit(0);
    }
    return {};
}

}  // namespace kestova
