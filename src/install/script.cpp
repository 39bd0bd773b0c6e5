/*
 * Runs an install script inside a platform job and turns what happened into texts, diagnostics
 * events and a success or failure status. run_install_script polls the main process while two
 * Reader threads drain its output pipes through drain_script_output; it then ends leftover
 * processes and collects both texts into a ScriptOutcome. record_script_run takes that result,
 * logs it and gives back the ScriptFailure that script_failure_text later words for the user. The
 * remaining helpers pick the script and its staged files out of the placed files and join rollback
 * problems into one line.
 */
#include "install/script.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "base/diag.h"
#include "install/texts.h"
#include "platform/wine.h"
#include "util/discard.h"
#include "util/json.h"
#include "util/placeholder.h"
#include "util/try.h"
#include "util/utf8.h"

namespace kestova {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the interpreter ended: how long its leftover processes may take to die, and how long
// the readers may then take to reach the end of their pipes.
constexpr std::chrono::milliseconds kLeftoverWait = 5s;
// Both readers share this time, since run_install_script computes one deadline for the two collect
// calls.
constexpr std::chrono::milliseconds kReaderWait = 2s;
// How long a reader waits for data before it looks at its stop request.
constexpr std::chrono::milliseconds kReaderSlice = 100ms;

// A reader thread whose text is collected with a bound.
struct Reader {
    // Declared before the thread, so destroyed after it: on an early return the jthread first
    // requests a stop and joins, which ends the reader at its next look at the stop token.
    std::future<std::string> text;
    std::jthread thread;

    // The promise and the pipe move into the thread's closure, which has to be mutable because
    // both are changed there. The jthread supplies the stop token as the argument.
    explicit Reader(UniqueFd pipe) {
        std::promise<std::string> promise;
        text = promise.get_future();
        thread = std::jthread(
            [pipe = std::move(pipe), promise = std::move(promise)](std::stop_token stop) mutable {
                promise.set_value(drain_script_output(std::move(pipe), stop));
            });
    }

    // A late reader is asked to stop, not abandoned: get() then waits for it to return what it has
    // kept so far. Call it once, because get() uses up the future.
    std::string collect(Clock::time_point deadline) {
        if (text.wait_until(deadline) != std::future_status::ready)
            thread.request_stop();
        return text.get();
    }
};

}  // namespace

ScriptError ScriptError::io(const platform::JobError& error) {
    return ScriptError{Kind::Io, error.text()};
}

ScriptError ScriptError::missing(const std::filesystem::path& script) {
    return ScriptError{Kind::Missing, script.string()};
}

std::string ScriptError::text() const {
    switch (kind) {
        case Kind::Missing:
            return "the install script is missing at " + detail;
        case Kind::WineMissing:
            return "wine is not installed";
        case Kind::Io:
            break;
    }
    // Io leaves the switch to land here, which also gives the function a return on every path.
    return "io error: " + detail;
}

ScriptSettings default_script_settings() {
    ScriptSettings settings;
    auto wine = platform::find_wine();
    settings.interpreter = {wine ? wine->string() : "wine", "cmd"};
    return settings;
}

ScriptRun run_install_script(const std::filesystem::path& script,
                             const std::filesystem::path& working_folder,
                             const ScriptSettings& settings) {
    // With the error code overload, a path that cannot be examined does not throw and is reported
    // as missing, like a folder.
    std::error_code error;
    if (!std::filesystem::is_regular_file(script, error))
        return fail(ScriptError::missing(script));

    // An empty interpreter takes the default argv but keeps the caller's other settings. The
    // default has two elements, so front() below is valid for it.
    platform::JobSpec job_spec;
    job_spec.argv =
        settings.interpreter.empty() ? default_script_settings().interpreter : settings.interpreter;
    if (settings.paths == ScriptPaths::Wine && !platform::wine_available(job_spec.argv.front()))
        return fail(ScriptError{ScriptError::Kind::WineMissing, {}});
    // With the defaults, argv becomes wine, cmd, /d, /c and the converted path. /d skips cmd's
    // AutoRun commands and /c makes cmd exit when the script ends.
    job_spec.argv.insert(
        job_spec.argv.end(),
        {"/d", "/c",
         settings.paths == ScriptPaths::Wine
             ? platform::windows_path(script, job_spec.argv.front(), settings.job_kind)
             : script.string()});
    job_spec.working_folder = working_folder;
    job_spec.output = platform::Output::Pipes;
    job_spec.kind = settings.job_kind;
    job_spec.on_close = platform::OnClose::KillAll;
    auto job = TRY(platform::Job::start(job_spec), ScriptError::io);

    // Reading starts before the wait, one thread per stream, because a script that fills an unread
    // pipe would block and run into the time limit.
    Reader out(job.take_stdout());
    Reader err(job.take_stderr());

    ScriptOutcome outcome;
    const auto started = Clock::now();
    // The exit is checked before the clock: a script that ends at 899.95 s and is seen by a poll
    // at 900.05 s counts as ended, not timed out.
    for (;;) {
        auto ended = job.poll_main();
        if (!ended) {
            discard(job.kill_all(), "already failing");
            return fail(ScriptError::io(ended.error()));
        }
        if (*ended) {
            outcome.exit_code = (*ended)->exit_code;
            break;
        }
        if (Clock::now() - started >= settings.time_limit) {
            discard(job.kill_all(), "waited for next");
            // The main process is waited for after the kill, and exit_code stays empty. If this
            // wait fails, the caller gets an Io error instead of a timed-out outcome.
            TRY(job.wait_main(), ScriptError::io);
            outcome.timed_out = true;
            break;
        }
        runtime::sleep_for(kScriptPollPeriod);
    }

    // Processes the script left behind would hold the pipes open: end them before the readers
    // are collected.
    discard(job.kill_all(), "leftovers only");
    // The outcome is already settled, so a failed or overlong wait here does not change it.
    discard(job.wait_all_ended(kLeftoverWait), "leftovers only");
    auto deadline = Clock::now() + kReaderWait;
    outcome.stdout_text = out.collect(deadline);
    outcome.stderr_text = err.collect(deadline);
    return outcome;
}

runtime::JoinHandle<ScriptRun> spawn_install_script(std::filesystem::path script,
                                                    std::filesystem::path working_folder,
                                                    ScriptSettings settings) {
    // The closure owns its copies of the paths and settings, so the task does not depend on the
    // caller's objects staying alive.
    return runtime::spawn_blocking(
        [script = std::move(script), folder = std::move(working_folder),
         settings = std::move(settings)] { return run_install_script(script, folder, settings); });
}

std::string drain_script_output(UniqueFd pipe, std::stop_token stop) {
    if (!pipe)
        return {};
    std::string kept;
    char buffer[kScriptReadSize];
    for (;;) {
        // A wait that brings no data falls through to the stop check below. With 8000 bytes kept,
        // a 4096-byte chunk adds 192 and later chunks add nothing.
        auto got = platform::read_output(pipe, buffer, kReaderSlice);
        if (!got || got->status == platform::ReadStatus::End)
            break;
        // Chunks past the kept bytes are read and dropped so the script never blocks on a full
        // pipe.
        if (got->status == platform::ReadStatus::Data && kept.size() < kScriptKeptBytes)
            kept.append(buffer, std::min(got->size, kScriptKeptBytes - kept.size()));
        // Checked after data as well, so a stream that keeps producing output cannot hold the
        // reader past a stop request.
        if (stop.stop_requested())
            break;
    }
    pipe.reset();
    // The cut at 8192 bytes can split a character, so the conversion comes after it.
    return utf8_lossy(kept);
}

std::string script_outcome_message(const ScriptOutcome& outcome) {
    // Tested first, because a timed-out run has no exit code either and would otherwise be
    // reported as stopped.
    if (outcome.timed_out)
        return fill_placeholders(kScriptTimedOutText, {std::to_string(kScriptTimeLimitMinutes)});
    if (!outcome.exit_code)
        return kScriptStoppedText;
    if (*outcome.exit_code == 0)
        return kScriptSucceededText;
    return fill_placeholders(kScriptExitCodeText, {std::to_string(*outcome.exit_code)});
}

std::string script_log_excerpt(const ScriptOutcome& outcome) {
    // Leading white space of stdout ends up at the start and goes with the final trim.
    std::string joined(trim_unicode_whitespace(outcome.stdout_text));
    joined += '\n';
    joined += outcome.stderr_text;
    std::string log(trim_unicode_whitespace(joined));
    if (log.size() <= kScriptLogExcerptBytes)
        return log;
    // The tail is kept, and the loop steps over UTF-8 continuation bytes (10xxxxxx). For 1300
    // bytes the start is 100; if that is the second byte of a two-byte letter, it becomes 101. The
    // ellipsis comes on top of the 1200 bytes.
    std::size_t start = log.size() - kScriptLogExcerptBytes;
    while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80)
        ++start;
    return "…" + log.substr(start);
}

std::optional<std::filesystem::path> locate_install_script(const std::vector<PlacedFile>& files,
                                                           std::string_view install_script) {
    auto slashed = [](std::string_view text) {
        std::string out(text);
        std::replace(out.begin(), out.end(), '\\', '/');
        return out;
    };
    // Both sides are normalised, so "tools\setup.bat" matches "tools/setup.bat"; letter case must
    // still agree.
    const std::string wanted = slashed(install_script);
    for (const auto& file : files) {
        if (file.target_root != "mod" && slashed(file.rel_path) == wanted)
            return file.deployed;
    }
    return std::nullopt;
}

std::set<std::filesystem::path> script_asset_targets(const std::vector<PlacedFile>& files) {
    std::set<std::filesystem::path> targets;
    for (const auto& file : files) {
        if (file.script_asset)
            targets.insert(file.deployed);
    }
    return targets;
}

std::string join_problems(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        // The separator depends on the text so far, so empty entries at the front leave no stray "
        // | ".
        if (!joined.empty())
            joined += " | ";
        joined += text;
    }
    return joined;
}

std::string rollback_problem_suffix(const std::vector<std::string>& blocked) {
    // Empty in, empty out: the suffix can be appended without a check.
    if (blocked.empty())
        return {};
    return fill_placeholders(kRollbackProblemText, {join_problems(blocked)});
}

std::string script_not_in_package_text(const std::string& install_script) {
    return fill_placeholders(kScriptNotInPackageText, {install_script});
}

std::string script_failure_text(const ScriptFailure& failure) {
    if (failure.kind == ScriptFailure::Kind::Failed)
        return script_outcome_message(failure.outcome);
    if (failure.error.kind == ScriptError::Kind::WineMissing)
        return platform::kWineMissingText;
    return fill_placeholders(kScriptStartFailedText, {failure.error.text()});
}

Status<ScriptFailure> record_script_run(DiagLog& log, std::int64_t game_id, std::int64_t package_id,
                                        const ScriptRun& run) {
    if (!run) {
        record_event(log, EventKind::deploy_failed,
                     "install script could not start: " + run.error().text(),
                     Json{{"gameId", game_id}, {"packageId", package_id}});
        return fail(ScriptFailure{ScriptFailure::Kind::NotStarted, run.error(), {}});
    }
    const ScriptOutcome& outcome = run.value();
    std::string message = script_outcome_message(outcome);
    // An empty exit_code compares unequal to 0, so a run ended without a code counts as failed
    // too.
    if (outcome.timed_out || outcome.exit_code != 0) {
        Json context{{"gameId", game_id},
                     {"packageId", package_id},
                     {"exitCode", outcome.exit_code ? Json(*outcome.exit_code) : Json(nullptr)},
                     {"timedOut", outcome.timed_out},
                     {"log", script_log_excerpt(outcome)}};
        record_event(log, EventKind::deploy_failed, message, std::move(context));
        // The outcome is copied into the failure, which lets script_failure_text word it after the
        // run itself is gone.
        return fail(ScriptFailure{ScriptFailure::Kind::Failed, {}, outcome});
    }
    record_event(
        log, EventKind::script_install, message,
        Json{{"gameId", game_id}, {"packageId", package_id}, {"log", script_log_excerpt(outcome)}});
    return {};
}

void record_staging_problems(DiagLog& log, std::int64_t game_id, std::int64_t package_id,
                             const std::vector<std::string>& problems) {
    record_event_as(log, EventKind::deploy_failed, Severity::error,
                    "install script staging files could not be fully removed",
                    Json{{"gameId", game_id}, {"packageId", package_id}, {"problems", problems}});
}

}  // namespace kestova
