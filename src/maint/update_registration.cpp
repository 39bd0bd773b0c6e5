#include "maint/update_registration.h"

#include "core/app_state.h"
#include "maint/update_commands.h"

namespace kestova {

void register_update_commands(CommandTable& table) {
    table.set_body("check_for_update", [](const CommandCall& call) {
        auto answer = check_for_update(*call.state->api,
                                       call.args.optional_boolean("silent").value_or(false));
        if (!answer) {
            return Reply::error(std::move(answer).error());
        }
        return Reply::value(std::move(answer).value());
    });
    table.set_body("install_update", [](const CommandCall& call) {
        std::optional<std::string> refused = install_update(call.state, call.shell);
        return refused ? Reply::error(std::move(*refused)) : Reply::no_answer();
    });
}

}  // namespace kestova
