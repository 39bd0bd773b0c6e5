#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/diagnostics.h"

namespace kestova {

class ApiClient;
// Defined by the deployment engine and the play modules; the map only carries them.
struct Journal;
struct GameProcess;
struct PlaySession;

// A value behind its own lock, shared between the entry of a game and every start of it.
template <class T>
struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<T> value;  // empty when nothing is held
};

// What is needed to start one game and where the started game is recorded. Copies share the
// three slots, so a new start fills the same ones.
struct GameLaunch {
    std::filesystem::path exe;
    std::filesystem::path working_dir;
    std::shared_ptr<SharedSlot<GameProcess>> process = std::make_shared<SharedSlot<GameProcess>>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedSlot<PlaySession>> play = std::make_shared<SharedSlot<PlaySession>>();
};

// Both slots empty, not running.
inline GameLaunch new_game_launch(std::filesystem::path exe, std::filesystem::path working_dir) {
    GameLaunch launch;
    launch.exe = std::move(exe);
    launch.working_dir = std::move(working_dir);
    return launch;
}

// One game started from this launcher since it started.
struct ActiveDeployment {
    std::shared_ptr<Journal> journal;
    GameLaunch launch;
};

// The map of game id to its entry. The lock is held only to look up, insert, count, take out
// or remove entries, never across a slow step.
struct ActiveDeployments {
    std::mutex mutex;
    std::unordered_map<std::int64_t, ActiveDeployment> games;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return games.size();
    }

    // Whether the process of any entry's game is running.
    bool any_running() {
        std::lock_guard lock(mutex);
        for (const auto& [id, entry] : games) {
            if (entry.launch.running && entry.launch.running->load()) {
                return true;
            }
        }
        return false;
    }
};

// The Persian lines of this run's start-up recovery, in the order they were made.
class RecoveryNotes {
public:
    explicit RecoveryNotes(std::vector<std::string> lines = {}) : lines_(std::move(lines)) {}
    std::vector<std::string> copy() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The shared application state, built once by `run` and kept for the life of the process.
// Tasks that need a member take their own clone of its handle.
struct AppState {
    // The run's diagnostics log, events to the page and stage trace: start-up puts the one the
    // program built here; a state built alone (a test's) has its own.
    std::shared_ptr<Diagnostics> diagnostics = std::make_shared<Diagnostics>();
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<ActiveDeployments> active_deployments = std::make_shared<ActiveDeployments>();
    std::shared_ptr<RecoveryNotes> recovery_notes = std::make_shared<RecoveryNotes>();
};

}  // namespace kestova
