/*
 * Connects the page's commands to the functions that do the work. Each body reads its arguments
 * from the call, takes the client, the log or the counters from the call's context, and turns the
 * result into a Reply. Commands that can fail go through reply_of together with the function that
 * words their ApiCommandError; the diagnostics and health commands have no failure to word and
 * answer with Reply::value directly.
 */
#include "api/api_registration.h"

#include "api/commands.h"
#include "api/diagnostics_commands.h"
#include "contract/command_table.h"
#include "contract/module_context.h"

namespace kestova {

// Only stores the bodies; none of them runs here. The lambdas capture nothing, so whatever a
// command needs is looked up through its call at the time it runs.
void register_api_commands(CommandTable& table, ModuleContext&) {
    table.set_body(commands::api_call, [](const CommandCall& call) {
        Json body = call.args.json("body");
        std::optional<Json> sent;
        // A JSON null counts as no body at all, while an empty object is still sent as one.
        if (!body.is_null()) {
            sent = std::move(body);
        }
        return reply_of(api_call(*call.context.state->api, call.args.text("method"),
                                 call.args.text("path"), sent),
                        api_command_text);
    });
    table.set_body(commands::auth_login, [](const CommandCall& call) {
        return reply_of(auth_login(*call.context.state->api, call.args.text("email"),
                                   call.args.text("password")),
                        api_command_text);
    });
    table.set_body(commands::auth_logout, [](const CommandCall& call) {
        return reply_of(auth_logout(*call.context.state->api), api_command_text);
    });
    table.set_body(commands::auth_restore, [](const CommandCall& call) {
        return reply_of(auth_restore(*call.context.state->api), api_command_text);
    });
    table.set_body(commands::login_appearance, [](const CommandCall& call) {
        return reply_of(login_appearance(*call.context.state->api), api_command_text);
    });
    table.set_body(commands::set_install_path, [](const CommandCall& call) {
        return reply_of(set_install_path(*call.context.state->api, call.args.integer("gameId"),
                                         call.args.text("which"), call.args.text("path")),
                        api_command_text);
    });
    // Differs from the other client commands in two ways: a success is answered as raw bytes
    // instead of JSON, and failures are worded by video_command_text.
    table.set_body(commands::game_video, [](const CommandCall& call) {
        return reply_of(game_video(*call.context.state->api, call.context.settings.media_domain,
                                   call.args.integer("gameId"), call.args.text("kind")),
                        video_command_text, Reply::bytes);
    });
    table.set_body(commands::diagnostics, [](const CommandCall& call) {
        return Reply::value(diagnostics(call.context.state->diagnostics->log,
                                        call.args.optional_unsigned("limit")));
    });
    table.set_body(commands::diagnostics_clear, [](const CommandCall& call) {
        return Reply::value(diagnostics_clear(call.context.state->diagnostics->log));
    });
    // Both counts are fetched here and handed over as plain numbers, so client_health needs to
    // know neither the deployments nor the journals.
    table.set_body(commands::client_health, [](const CommandCall& call) {
        std::uint64_t active = call.context.state->active_deployments->count();
        std::uint64_t journals = call.context.hooks.count_pending_journals();
        return Reply::value(client_health(active, journals));
    });
}

}  // namespace kestova
