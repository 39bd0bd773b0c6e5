#pragma once

#include <cstdint>
#include <optional>

#include "install/texts.h"

// One operation at a time per game across install, uninstall and play.
namespace kestova {

class GameGuard {
public:
    // None while another holder has the game.
    static std::optional<GameGuard> try_acquire(std::int64_t game_id);

    GameGuard(GameGuard&& other) noexcept;
    GameGuard& operator=(GameGuard&&) = delete;
    GameGuard(const GameGuard&) = delete;
    ~GameGuard();

private:
    explicit GameGuard(std::int64_t game_id) : game_id_(game_id) {}
    std::int64_t game_id_ = 0;
    bool held_ = true;
};

}  // namespace kestova
