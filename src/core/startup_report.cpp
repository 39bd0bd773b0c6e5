/*
 * Answers the two commands the core handles itself: the start-up report and the folder check. The
 * report combines the recovery notes kept in the state with a journal count and the store's
 * health, both read through hooks, so those hooks have to be registered before the command is
 * called.
 */
#include "core/startup_report.h"

#include "core/validate_folder.h"
#include "util/clock.h"

namespace kestova {

bool health_check_due(bool has_recovery_lines, const StoreHealth& health, std::uint64_t now) {
    if (has_recovery_lines || health.needs_verify || health.last_full_verify == 0) {
        return true;
    }
    // A clock set back gives age 0 instead of wrapping to a huge number: now 1000 and last 2000 is
    // not due. An age of exactly 1209600 is not due either; 1209601 is.
    const std::uint64_t age =
        now > health.last_full_verify ? now - health.last_full_verify : std::uint64_t{0};
    return age > kHealthCheckPeriodSeconds;
}

OrderedJson startup_report(const ModuleContext& context, std::uint64_t now) {
    // One copy serves both the list and the due flag, so the two agree even if the notes are
    // cleared meanwhile.
    const std::vector<std::string> recovery = context.state->recovery_notes->copy();
    const std::size_t pending = context.hooks.count_pending_journals();
    const StoreHealth health = context.hooks.load_health();
    OrderedJson report = OrderedJson::object();
    report["recovery"] = recovery;
    report["pending_journals"] = pending;
    report["health_check_due"] = health_check_due(!recovery.empty(), health, now);
    return report;
}

void register_core_commands(CommandTable& table) {
    table.set_body(commands::startup_report, [](const CommandCall& call) {
        if (const auto& error = call.context.seams.startup_report_error)
            return Reply::error(*error);
        return Reply::value(startup_report(call.context, unix_seconds_now()));
    });
    table.set_body(commands::validate_folder, [](const CommandCall& call) {
        auto checked = validate_folder(*call.context.env, call.args.text("path"),
                                       call.args.optional_text("marker"));
        if (!checked) {
            return Reply::error(refusal_text(checked.error()));
        }
        return Reply::value(Json(true));
    });
}

}  // namespace kestova
