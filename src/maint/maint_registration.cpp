/*
 * Gives the commands for self-installation, start at sign-in and updates their bodies. Each body
 * calls its module's function and turns the result into a Reply, with a text function for the
 * failure. The bodies keep a reference to the Env, so it must outlive the command table.
 */
#include "maint/maint_registration.h"

#include "base/process_exit.h"
#include "contract/command_table.h"
#include "contract/module_context.h"
#include "maint/autostart.h"
#include "maint/install_location.h"
#include "maint/self_install.h"
#include "maint/texts.h"
#include "maint/update_commands.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {

namespace {

std::string self_install_text(const SelfInstallError& error) {
    using Step = SelfInstallError::Step;
    const IoError& cause = error.cause;
    switch (error.step) {
        case Step::FindRunningProgram:
            // Here the cause is the whole message; the folder and copy steps put their own text
            // before it.
            return cause.text();
        case Step::FindDataRoot:
            return kNoDataRootText;
        case Step::MakeFolder:
            return kInstallFolderFailedText + with_persian_cause(cause.code, cause.text());
        case Step::CopyProgram:
            return kCopyFailedText + with_persian_cause(cause.code, cause.text());
    }
    return {};
}

// The installed copy takes over; this process ends through the loop's exit, without the
// shutdown task.
Status<SelfInstallError> install_app(Env& env, Shell& shell) {
    // A failed installation returns here, so this process keeps running and the user sees the
    // reason.
    auto installed = TRY(install_self(env));
    discard(shell.start_program({installed.string()}), "best effort");
    // When the exit request is not accepted, the process has to end right here. Cleaning up comes
    // first, because nothing after flush_and_exit would run.
    if (!shell.request_exit(0)) {
        shell.clean_up();
        flush_and_exit(0);
    }
    return {};
}

void register_update_commands(CommandTable& table, Env& env, const ModuleSettings& settings) {
    // Both bodies share this one object, and their copies of the pointer keep it alive after this
    // function returns.
    auto updates = std::make_shared<UpdateCommands>(
        env, UpdaterSettings{settings.update_endpoint, settings.update_public_key});
    table.set_body(commands::check_for_update, [updates](const CommandCall& call) {
        // A call without "silent" is treated as not silent.
        return reply_of(
            updates->check_for_update(*call.context.state->api,
                                      call.args.optional_boolean("silent").value_or(false)),
            update_command_text);
    });
    table.set_body(commands::install_update, [updates](const CommandCall& call) {
        // Success sends no answer; only a failure is reported back to the caller.
        return reply_of(updates->install_update(call.context, call.shell), update_command_text,
                        [] { return Reply::no_answer(); });
    });
}

}  // namespace

void register_maint_commands(CommandTable& table, ModuleContext& context) {
    remember_running_program();
    Env& env = *context.env;
    table.set_body(commands::is_installed,
                   [&env](const CommandCall&) { return Reply::value(Json(is_installed(env))); });
    table.set_body(commands::install_app, [&env](const CommandCall& call) {
        return reply_of(install_app(env, call.shell), self_install_text);
    });
    table.set_body(commands::autostart_status, [&env](const CommandCall&) {
        return Reply::value(Json(autostart_status(env)));
    });
    table.set_body(commands::autostart_set, [&env](const CommandCall& call) {
        return reply_of(autostart_set(env, call.args.boolean("enabled")), autostart_error_text);
    });
    register_update_commands(table, env, context.settings);
}

}  // namespace kestova
