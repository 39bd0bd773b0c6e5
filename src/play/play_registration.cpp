#include "play/play_registration.h"

#include <charconv>

#include "base/dev_seams.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "core/core_hooks.h"
#include "platform/elevation.h"
#include "play/play_start.h"
#include "play/play_upload.h"
#include "play/stop_games.h"

namespace kestova {
namespace {

// The answer of the fake elevation prompt of --fake-elevation.
std::optional<platform::ElevationError> fake_answer(const std::string& value) {
    if (value == "declined")
        return platform::ElevationError{platform::ElevationError::Kind::Declined, 0};
    std::uint32_t code = 0;
    if (value.starts_with("failed:")) {
        std::from_chars(value.data() + 7, value.data() + value.size(), code);
        return platform::ElevationError{platform::ElevationError::Kind::Failed, code};
    }
    return std::nullopt;
}

}  // namespace

void register_play_commands(CommandTable& table) {
    table.set_body("prepare_and_play", [](const CommandCall& call) {
        auto played = prepare_and_play(call.state, call.args.integer("gameId"));
        if (!played)
            return Reply::error(std::move(played).error());
        return Reply::value(nullptr);
    });
    table.set_body("restart_launcher", [](const CommandCall& call) {
        auto restarted = restart_launcher(call.state, call.shell);
        if (!restarted)
            return Reply::error(std::move(restarted).error());
        return Reply::no_answer();
    });
    table.set_body("playtime_flush", [](const CommandCall& call) {
        return Reply::value(Json(playtime_flush(*call.state->api)));
    });
    table.set_body("playtime_history", [](const CommandCall& call) {
        return Reply::value(playtime_history(call.args.integer("gameId")));
    });

    CoreHooks& hooks = core_hooks();
    hooks.any_game_running = [](const std::shared_ptr<AppState>& state) {
        return any_game_running(state);
    };
    hooks.stop_running_games = [](const std::shared_ptr<AppState>& state) {
        return stop_running_games(state);
    };
    if (const auto& fake = dev_seams().fake_elevation)
        platform::set_elevation(platform::fake_elevation(fake_answer(*fake)));
}

}  // namespace kestova
