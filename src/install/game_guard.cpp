/*
 * Keeps one process-wide set of busy game ids under a mutex. Taking a guard inserts the id or
 * gives none at once without waiting, and destroying the guard that holds it erases the id again.
 */
#include "install/game_guard.h"

#include <mutex>
#include <set>

namespace kestova {

namespace {
std::mutex& guard_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::int64_t>& busy_games() {
    static std::set<std::int64_t> games;
    return games;
}
}  // namespace

std::optional<GameGuard> GameGuard::try_acquire(std::int64_t game_id) {
    std::lock_guard lock(guard_mutex());
    if (!busy_games().insert(game_id).second)
        return std::nullopt;
    return GameGuard(game_id);
}

// The source gives up its hold, so its destructor leaves the id in the set for the new owner.
GameGuard::GameGuard(GameGuard&& other) noexcept : game_id_(other.game_id_), held_(other.held_) {
    other.held_ = false;
}

GameGuard::~GameGuard() {
    if (!held_)
        return;
    std::lock_guard lock(guard_mutex());
    busy_games().erase(game_id_);
}

}  // namespace kestova
