#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/elevation.h"
#include "platform/job.h"
#include "platform/process.h"
#include "play/play_clock.h"
#include "util/result.h"

// Starting a game's executable inside a job and waiting until it and everything it started
// have ended.
namespace kestova {

inline constexpr std::chrono::hours kLeftoverLimit{12};
inline constexpr std::chrono::milliseconds kJobPollPeriod{500};

// How games are followed (development builds may choose).
enum class JobBackend { Auto, Cgroup, ProcessGroup, None };

// The handles by which a running game is ended, kept in the process slot.
struct GameProcess {
    std::shared_ptr<platform::Job> job;  // none when the game runs outside a job
    // Pins the main process: the elevated start's own process, else a second handle to the
    // directly started one.
    std::shared_ptr<platform::Process> main;
    bool elevated = false;
    std::uint32_t pid = 0;
    std::uint64_t start = 0;  // which start of the game put it there
};

// A started game, owned by its exit watcher.
struct LaunchOutcome {
    std::shared_ptr<platform::Job> job;
    // The process the watcher waits on: the job-less or elevated start's own process, else
    // none (the job's main process is waited on through the job).
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<platform::Process> main;  // what the GameProcess pins
    std::uint32_t pid = 0;
    bool elevated = false;
};

struct LaunchError {
    // TaskFailed: starting the game threw.
    enum class Kind { SpawnFailed, ElevationDeclined, ElevationFailed, WineMissing, TaskFailed };
    Kind kind = Kind::SpawnFailed;
    std::string system_text;  // SpawnFailed: the system's message and " (os error N)"
    std::uint32_t code = 0;   // ElevationFailed

    // The Persian answer of a game start.
    std::string user_text() const;
};

// The argv that starts `exe`: a file beginning with "MZ" through wine (found by
// platform::find_wine), anything else on its own.
Result<std::vector<std::string>, LaunchError> game_argv(const std::filesystem::path& exe);

// Blocking. No arguments, the working folder, the launcher's environment, all three standard
// streams on the null device; no kill when the launcher lets go. A Windows program's prefix
// gets its shared Wine processes first, outside the game's job.
Result<LaunchOutcome, LaunchError> launch_game_process(const std::filesystem::path& exe,
                                                       const std::filesystem::path& working_dir,
                                                       JobBackend backend,
                                                       platform::Elevation& elevation);

// Blocking: the main process, then the job until it is empty (polled every 500 ms), at most
// twelve hours of the play clock after the main process ended.
void wait_for_game_exit(LaunchOutcome outcome, const PlayClock& clock);

// Ends a game through what pins it: its job, else its main process (and the tree below it
// when it was started directly).
void end_game_process(const GameProcess& process);

}  // namespace kestova
