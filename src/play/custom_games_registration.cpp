/*
 * Binds the four custom-game command names to their handlers. Each handler first passes the
 * development gate, then takes its arguments from the call, runs the list or launch function and
 * turns the outcome into a Reply. Add and remove answer the whole list after the edit, launch
 * answers null, and a failure of these three becomes an error reply.
 */
#include "play/custom_games_registration.h"

#include <fcntl.h>

#include "base/dev_seams.h"
#include "core/command_table.h"
#include "play/custom_games_commands.h"
#include "util/unique_fd.h"

namespace kestova {

namespace {

Reply list_reply(Result<CustomGames, std::string> games) {
    if (!games)
        return Reply::error(std::move(games).error());
    return Reply::value(custom_games_json(*games));
}

// The development gate: blocks until the test opens the FIFO's writing end.
void pass_dev_gate() {
    // With no gate set the command goes straight on. The result of open is not looked at, so a
    // path that cannot be opened does not stop the command either.
    if (const auto& gate = dev_seams().custom_games_gate)
        (void)UniqueFd(::open(gate->c_str(), O_RDONLY | O_CLOEXEC));
}

CustomLaunchSettings launch_settings_from_seams() {
    CustomLaunchSettings settings;
    // Without the seam this stays empty, and custom_game_argv then sends scripts through wine.
    settings.script_interpreter = dev_seams().script_interpreter;
    return settings;
}

}  // namespace

void register_custom_games_commands(CommandTable& table) {
    table.set_body("custom_games_list", [](const CommandCall&) {
        pass_dev_gate();
        return Reply::value(custom_games_json(load_custom_games()));
    });
    table.set_body("custom_game_add", [](const CommandCall& call) {
        pass_dev_gate();
        const CommandArgs& args = call.args;
        return list_reply(add_custom_game(args.integer("id"), args.text("title"),
                                          args.optional_text("coverImage"), args.text("exePath")));
    });
    table.set_body("custom_game_remove", [](const CommandCall& call) {
        pass_dev_gate();
        return list_reply(remove_custom_game(call.args.integer("id")));
    });
    table.set_body("custom_game_launch", [](const CommandCall& call) {
        pass_dev_gate();
        auto started = launch_custom_game(call.args.integer("id"), launch_settings_from_seams());
        if (!started)
            return Reply::error(std::move(started).error());
        return Reply::value(nullptr);
    });
}

}  // namespace kestova
