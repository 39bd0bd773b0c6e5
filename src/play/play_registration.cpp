/*
 * Connects the play module to the launcher: it sets the command bodies for playing, playtime and
 * custom games, and the hooks about running games. Objects that must outlive a single call are
 * created once at registration and kept alive by the lambdas that capture them, while the gate and
 * the script interpreter are read from each call's own context. The bodies mainly convert
 * arguments, call into the play code and turn the result into a Reply.
 */
#include "play/play_registration.h"

#include <charconv>

#include "contract/command_table.h"
#include "contract/module_context.h"
#include "platform/elevation.h"
#include "platform/file_lock.h"
#include "play/custom_games_commands.h"
#include "play/game_start.h"
#include "play/play_start.h"
#include "play/play_upload.h"
#include "play/stop_games.h"
#include "play/texts.h"
#include "util/unique_fd.h"

namespace kestova {
namespace {

// The answer of the fake elevation prompt of --fake-elevation.
std::optional<platform::ElevationError> fake_answer(const std::string& value) {
    if (value == "declined")
        return platform::ElevationError{platform::ElevationError::Kind::Declined, 0};
    std::uint32_t code = 0;
    if (value.starts_with("failed:")) {
        // The 7 is the length of the prefix, so "failed:5" gives code 5. With no digits after it,
        // or a number too large for 32 bits, from_chars leaves code at 0.
        std::from_chars(value.data() + 7, value.data() + value.size(), code);
        return platform::ElevationError{platform::ElevationError::Kind::Failed, code};
    }
    return std::nullopt;
}

std::unique_ptr<platform::Elevation> elevation_from(const DevSeams& seams) {
    if (const auto& fake = seams.fake_elevation)
        return platform::fake_elevation(fake_answer(*fake));
    return platform::system_elevation();
}

// The development gate: blocks until the test opens the FIFO's writing end.
void pass_dev_gate(const DevSeams& seams) {
    if (const auto& gate = seams.custom_games_gate)
        platform::wait_for_fifo_writer(*gate);
}

CustomLaunchSettings launch_settings_from(const DevSeams& seams) {
    CustomLaunchSettings settings;
    settings.script_interpreter = seams.script_interpreter;
    return settings;
}

Reply custom_games_reply(Result<CustomGames, CustomGameError> games) {
    return reply_of(std::move(games), custom_game_error_text,
                    [](const CustomGames& list) { return Reply::value(custom_games_json(list)); });
}

void register_custom_games_commands(CommandTable& table, Env& env) {
    // Add and remove capture the same CustomGameEdits, which lives as long as either body does.
    auto edits = std::make_shared<CustomGameEdits>(env);
    table.set_body(commands::custom_games_list, [&env](const CommandCall& call) {
        pass_dev_gate(call.context.seams);
        return Reply::value(custom_games_json(load_custom_games(env)));
    });
    table.set_body(commands::custom_game_add, [edits](const CommandCall& call) {
        pass_dev_gate(call.context.seams);
        const CommandArgs& args = call.args;
        return custom_games_reply(edits->add(args.integer("id"), args.text("title"),
                                             args.optional_text("coverImage"),
                                             args.text("exePath")));
    });
    table.set_body(commands::custom_game_remove, [edits](const CommandCall& call) {
        pass_dev_gate(call.context.seams);
        return custom_games_reply(edits->remove(call.args.integer("id")));
    });
    table.set_body(commands::custom_game_launch, [&env](const CommandCall& call) {
        pass_dev_gate(call.context.seams);
        return reply_of(launch_custom_game(env, call.args.integer("id"),
                                           launch_settings_from(call.context.seams)),
                        custom_game_error_text);
    });
}

}  // namespace

void register_play_commands(CommandTable& table, ModuleContext& context) {
    // context.env must be set before this call and must outlive the command table, since the
    // starter's folder and the custom games' bodies keep a reference to it.
    Env& env = *context.env;
    // One starter serves prepare_and_play, playtime_flush and playtime_history. It has to be the
    // same object because the folder it carries holds the mutexes and the set of open records; a
    // second PlaytimeFolder would lock separately and would not know the sessions opened through
    // the first.
    auto starter = std::make_shared<GameStarter>(
        std::make_shared<const PlayClock>(context.seams, env),
        std::make_shared<PlaytimeFolder>(env), job_backend_from(context.seams),
        elevation_from(context.seams));
    table.set_body(commands::prepare_and_play, [starter](const CommandCall& call) {
        return reply_of(prepare_and_play(*starter, call.context.state, call.args.integer("gameId")),
                        play_error_text);
    });
    table.set_body(commands::restart_launcher, [](const CommandCall& call) {
        auto restarted = restart_launcher(call.context.state, call.shell);
        if (!restarted)
            return Reply::error(kRestartWhilePlayingText);
        // A restart that goes ahead sends no answer; a refused one is answered with a text.
        return Reply::no_answer();
    });
    table.set_body(commands::playtime_flush, [starter](const CommandCall& call) {
        return Reply::value(
            Json(playtime_flush(starter->folder(), starter->clock(), *call.context.state->api)));
    });
    table.set_body(commands::playtime_history, [starter](const CommandCall& call) {
        return Reply::value(
            playtime_history(starter->folder(), starter->clock(), call.args.integer("gameId")));
    });

    register_custom_games_commands(table, env);

    CoreHooks& hooks = context.hooks;
    // The hooks capture nothing and work on the state passed in, so other modules can ask about
    // running games without calling the play module's functions directly.
    hooks.any_game_running = [](const std::shared_ptr<AppState>& state) {
        return any_game_running(state);
    };
    hooks.stop_running_games = [](const std::shared_ptr<AppState>& state) {
        return stop_running_games(state);
    };
}

}  // namespace kestova
