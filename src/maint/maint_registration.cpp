#include "maint/maint_registration.h"

#include "base/process_exit.h"
#include "core/command_table.h"
#include "maint/autostart.h"
#include "maint/install_location.h"
#include "maint/self_install.h"

namespace kestova {

namespace {

// The installed copy takes over; this process ends through the loop's exit, without the
// shutdown task.
Reply install_app_reply(Shell& shell) {
    auto installed = install_self();
    if (!installed)
        return Reply::error(std::move(installed).error());
    (void)shell.start_program({installed->string()});
    if (!shell.request_exit(0)) {
        shell.clean_up();
        flush_and_exit(0);
    }
    return Reply::value(nullptr);
}

}  // namespace

void register_maint_commands(CommandTable& table) {
    remember_running_program();
    table.set_body("is_installed",
                   [](const CommandCall&) { return Reply::value(Json(is_installed())); });
    table.set_body("install_app",
                   [](const CommandCall& call) { return install_app_reply(call.shell); });
    table.set_body("autostart_status",
                   [](const CommandCall&) { return Reply::value(Json(autostart_status())); });
    table.set_body("autostart_set", [](const CommandCall& call) {
        auto state = autostart_set(call.args.boolean("enabled"));
        if (!state)
            return Reply::error(std::move(state).error());
        return Reply::value(Json(*state));
    });
}

}  // namespace kestova
