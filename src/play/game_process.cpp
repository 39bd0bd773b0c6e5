/*
 * Starts a game, waits for it to end and ends it on request. A start takes one of three ways:
 * elevated through the shell, inside a job, or as a plain followed process when no job could be
 * made. The way taken decides which handles LaunchOutcome holds: a job start sets job and main,
 * the other two set process and main to the same object. wait_for_game_exit and end_game_process
 * choose their steps by which of these handles are present.
 */
#include "play/game_process.h"

#include <cerrno>

#include "platform/wine.h"
#include "play/texts.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/placeholder.h"
#include "util/try.h"

namespace kestova {
namespace {

LaunchError spawn_failed(const platform::JobError& error) {
    return LaunchError{LaunchError::Kind::SpawnFailed, error.text(), 0};
}

// Shared by the job start and the job-less one, so both run the game with the same folder, output
// and close behaviour. The arguments are taken by value: a caller that passes a named vector keeps
// its own copy.
platform::JobSpec game_spec(std::vector<std::string> argv, const std::filesystem::path& working_dir,
                            platform::JobKind kind) {
    platform::JobSpec job_spec;
    job_spec.argv = std::move(argv);
    job_spec.working_folder = working_dir;
    job_spec.output = platform::Output::Null;
    job_spec.kind = kind;
    job_spec.on_close = platform::OnClose::LeaveRunning;
    return job_spec;
}

Result<LaunchOutcome, LaunchError> launch_elevated(const std::filesystem::path& exe,
                                                   const std::filesystem::path& working_dir,
                                                   platform::Elevation& elevation) {
    console_err("[launch] " + exe.string() + " requires elevation — retrying through the shell");
    auto started = elevation.start_elevated(exe, working_dir);
    if (!started) {
        // A declined prompt is told apart from a failure because the user gets a different text
        // for it; only the failure carries a code.
        if (started.error().kind == platform::ElevationError::Kind::Declined)
            return fail(LaunchError{LaunchError::Kind::ElevationDeclined, {}, 0});
        return fail(LaunchError{LaunchError::Kind::ElevationFailed, {}, started.error().code});
    }
    LaunchOutcome outcome;
    outcome.pid = static_cast<std::uint32_t>(started->pid());
    outcome.process = std::make_shared<platform::Process>(std::move(*started));
    // The watcher waits on the same object that the process slot uses to end the game. The job
    // stays empty, so the wait is over once this process ends.
    outcome.main = outcome.process;
    outcome.elevated = true;
    return outcome;
}

}  // namespace

std::string LaunchError::user_text() const {
    switch (kind) {
        case Kind::SpawnFailed:
            return fill_placeholders(kSpawnFailedText, {system_text});
        case Kind::ElevationDeclined:
            return kElevationDeclinedText;
        case Kind::ElevationFailed:
            return fill_placeholders(kElevationFailedText, {std::to_string(code)});
        case Kind::WineMissing:
            return platform::kWineMissingText;
        case Kind::TaskFailed:
            return kStartTaskFailedText;
    }
    // Every kind returns above, so only a value outside the enum gets here.
    return {};
}

Result<std::vector<std::string>, LaunchError> game_argv(const std::filesystem::path& exe) {
    if (!platform::is_windows_program(exe))
        return std::vector<std::string>{exe.string()};
    auto wine = platform::find_wine();
    if (!wine)
        return fail(LaunchError{LaunchError::Kind::WineMissing, {}, 0});
    return std::vector<std::string>{wine->string(), exe.string()};
}

Result<LaunchOutcome, LaunchError> launch_game_process(const std::filesystem::path& exe,
                                                       const std::filesystem::path& working_dir,
                                                       JobBackend backend,
                                                       platform::Elevation& elevation) {
    // Decided before the arguments are built, so an elevated start never looks for wine and cannot
    // fail with WineMissing.
    if (elevation.required(exe))
        return launch_elevated(exe, working_dir, elevation);
    auto argv = TRY(game_argv(exe));
    // Started by the game, Wine's shared server and session would land in its job.
    if (platform::is_windows_program(exe))
        platform::start_wine_shared_processes(argv.front());

    std::optional<platform::JobError> job_failure;
    if (backend == JobBackend::None) {
        // Stands in for a failed job start, so that job_failure is set on every path that reaches
        // the message below.
        job_failure = platform::JobError{"job backend", ENOTSUP};
    } else {
        const platform::JobKind kind = backend == JobBackend::Cgroup ? platform::JobKind::CgroupOnly
                                       : backend == JobBackend::ProcessGroup
                                           ? platform::JobKind::ProcessGroupOnly
                                           : platform::JobKind::Auto;
        // argv is copied, not moved, because the job-less start below needs it again if this one
        // fails.
        auto job = platform::Job::start(game_spec(argv, working_dir, kind));
        if (job) {
            // The game is already running at this point. Falling through to the job-less start
            // would run it a second time, so a failure here returns at once.
            auto pidfd = job->duplicate_pidfd();
            if (pidfd) {
                LaunchOutcome outcome;
                outcome.pid = static_cast<std::uint32_t>(job->pid());
                // The pid is read here, before the job itself is moved into the outcome below.
                outcome.main = std::make_shared<platform::Process>(
                    platform::Process::follow(std::move(*pidfd), job->pid()));
                outcome.job = std::make_shared<platform::Job>(std::move(*job));
                return outcome;
            }
            // Without a second handle the game could only be ended by a bare pid: let it go
            // on unfollowed and say so.
            return fail(spawn_failed(pidfd.error()));
        }
        job_failure = job.error();
    }
    // The job could not be made: the game runs followed through its main process only.
    auto started =
        TRY(platform::Process::start(game_spec(argv, working_dir, platform::JobKind::Auto)),
            spawn_failed);
    console_err("[launch] CreateJobObject failed (code " + std::to_string(job_failure->code) +
                ") — process-tree tracking is off");
    LaunchOutcome outcome;
    outcome.pid = static_cast<std::uint32_t>(started.pid());
    outcome.process = std::make_shared<platform::Process>(std::move(started));
    outcome.main = outcome.process;
    return outcome;
}

void wait_for_game_exit(LaunchOutcome outcome, const PlayClock& clock) {
    // An outcome from launch_game_process holds either a process or a job, never both, so one of
    // these waits covers the main process.
    if (outcome.process)
        outcome.process->wait();
    else if (outcome.job)
        discard(outcome.job->wait_main(), "the job is polled next");
    if (!outcome.job)
        return;
    // The limit is play time, so a faster clock shortens it: at rate 60, twelve hours become
    // 43,200,000 / 60 = 720,000 ms, or twelve real minutes.
    const auto deadline =
        std::chrono::steady_clock::now() +
        clock.real_duration(std::chrono::duration_cast<std::chrono::milliseconds>(kLeftoverLimit));
    for (;;) {
        // A failed count ends the wait just as an empty job does, so a job that cannot be queried
        // does not hold the session open until the deadline.
        auto alive = outcome.job->live_processes();
        if (!alive || *alive == 0)
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            console_err("[launch] processes are still running " +
                        std::to_string(kLeftoverLimit.count()) +
                        " hours after the game was started; ending the session anyway");
            return;
        }
        runtime::sleep_for(kJobPollPeriod);
    }
}

void end_game_process(const GameProcess& process) {
    // Only a successful kill of the job ends the call here. With no job, or when its kill fails,
    // the main process is tried next.
    if (process.job && process.job->kill_all().ok())
        return;
    if (!process.main)
        return;
    // For an elevated game only the process itself is killed, not the tree below it, and a failure
    // is ignored because the process may already be gone.
    if (process.elevated)
        discard(process.main->kill(), "may have ended");
    else
        process.main->kill_tree();
}

}  // namespace kestova
