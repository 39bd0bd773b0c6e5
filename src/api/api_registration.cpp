#include "api/api_registration.h"

#include "api/commands.h"
#include "api/diagnostics_commands.h"
#include "api/event_upload.h"
#include "build_config.h"
#include "contract/app_state.h"
#include "contract/command_table.h"
#include "contract/core_hooks.h"

namespace kestova {

void register_api_commands(CommandTable& table) {
    table.set_body(commands::api_call, [](const CommandCall& call) {
        Json body = call.args.json("body");
        std::optional<Json> sent;
        if (!body.is_null()) {
            sent = std::move(body);
        }
        return reply_of(
            api_call(*call.state->api, call.args.text("method"), call.args.text("path"), sent));
    });
    table.set_body(commands::auth_login, [](const CommandCall& call) {
        return reply_of(
            auth_login(*call.state->api, call.args.text("email"), call.args.text("password")));
    });
    table.set_body(commands::auth_logout,
                   [](const CommandCall& call) { return reply_of(auth_logout(*call.state->api)); });
    table.set_body(commands::auth_restore, [](const CommandCall& call) {
        return reply_of(auth_restore(*call.state->api));
    });
    table.set_body(commands::login_appearance, [](const CommandCall& call) {
        return reply_of(login_appearance(*call.state->api));
    });
    table.set_body(commands::set_install_path, [](const CommandCall& call) {
        return reply_of(set_install_path(*call.state->api, call.args.integer("gameId"),
                                         call.args.text("which"), call.args.text("path")));
    });
    table.set_body(commands::game_video, [](const CommandCall& call) {
        return reply_of(game_video(*call.state->api, build::kMediaDomain,
                                   call.args.integer("gameId"), call.args.text("kind")),
                        Reply::bytes);
    });
    table.set_body(commands::diagnostics, [](const CommandCall& call) {
        return Reply::value(diagnostics(call.args.optional_unsigned("limit")));
    });
    table.set_body(commands::diagnostics_clear,
                   [](const CommandCall&) { return Reply::value(diagnostics_clear()); });
    table.set_body(commands::client_health, [](const CommandCall& call) {
        std::uint64_t active = call.state->active_deployments->count();
        std::uint64_t journals = core_hooks().count_pending_journals();
        return Reply::value(client_health(active, journals));
    });

    CoreHooks& hooks = core_hooks();
    hooks.flush_events = [](const std::shared_ptr<ApiClient>& api) { flush_events(*api); };
    hooks.spawn_event_uploader = [](const std::shared_ptr<ApiClient>& api) {
        spawn_event_uploader(api);
    };
}

}  // namespace kestova
