/*
 * Binds two command names to handlers that take what they need from the call, run the matching
 * update function and turn its outcome into a reply, a failure becoming an error reply.
 */
#include "maint/update_registration.h"

#include "core/app_state.h"
#include "maint/update_commands.h"

namespace kestova {

void register_update_commands(CommandTable& table) {
    table.set_body("check_for_update", [](const CommandCall& call) {
        // A call without `silent` counts as not silent.
        auto answer = check_for_update(*call.state->api,
                                       call.args.optional_boolean("silent").value_or(false));
        if (!answer) {
            return Reply::error(std::move(answer).error());
        }
        return Reply::value(std::move(answer).value());
    });
    table.set_body("install_update", [](const CommandCall& call) {
        auto installed = install_update(call.state, call.shell);
        return installed ? Reply::no_answer() : Reply::error(std::move(installed).error());
    });
}

}  // namespace kestova
