#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "install/texts.h"
#include "platform/job.h"
#include "runtime/runtime.h"
#include "util/result.h"
#include "util/unique_fd.h"

// The install script of a script package: a Windows command script run by the command
// interpreter inside a job, with both output streams captured and a time limit.
namespace kestova {

class DiagLog;

inline constexpr std::chrono::seconds kScriptTimeLimit{900};
inline constexpr int kScriptTimeLimitMinutes = 15;  // the limit as the user is told it
inline constexpr std::chrono::milliseconds kScriptPollPeriod{120};
inline constexpr std::size_t kScriptReadSize = 4096;
inline constexpr std::size_t kScriptKeptBytes = 8192;
inline constexpr std::size_t kScriptLogExcerptBytes = 1200;

// A run that started.
struct ScriptOutcome {
    std::string stdout_text;  // first 8192 bytes of standard output, invalid UTF-8 replaced
    std::string stderr_text;  // the same for standard error
    std::optional<std::int32_t> exit_code;  // none when the time limit (or a signal) ended it
    bool timed_out = false;
};

// A run that did not take place.
struct ScriptError {
    enum class Kind { Io, Missing, WineMissing };
    Kind kind = Kind::Io;
    std::string detail;  // the system error's text (Io) or the script path (Missing)

    static ScriptError io(const platform::JobError& error);
    static ScriptError missing(const std::filesystem::path& script);

    // "io error: {}", "the install script is missing at {}" or "wine is not installed".
    std::string text() const;
};

// How the script path reaches the interpreter.
enum class ScriptPaths {
    Native,  // as it is (a native stand-in interpreter)
    Wine     // as a Windows path from `winepath -w`
};

// How scripts are run; the install flow passes it in, development seams replace its parts.
struct ScriptSettings {
    // The interpreter's argv before "/d", "/c" and the script path.
    std::vector<std::string> interpreter;
    std::chrono::milliseconds time_limit = kScriptTimeLimit;
    ScriptPaths paths = ScriptPaths::Wine;
    platform::JobKind job_kind = platform::JobKind::Auto;
};

// Wine's cmd (the absolute wine program, or a bare "wine" when none is found), 900 seconds,
// Windows paths.
ScriptSettings default_script_settings();

using ScriptRun = Result<ScriptOutcome, ScriptError>;

// Blocking: runs `interpreter /d /c <script>` in `working_folder` and waits for it, at most the
// time limit; every process the script started is ended before it returns. With Windows paths
// the interpreter is Wine's, and a missing wine program starts nothing.
ScriptRun run_install_script(const std::filesystem::path& script,
                             const std::filesystem::path& working_folder,
                             const ScriptSettings& settings);

// run_install_script on the blocking pool.
runtime::JoinHandle<ScriptRun> spawn_install_script(std::filesystem::path script,
                                                    std::filesystem::path working_folder,
                                                    ScriptSettings settings);

// Reads one output stream to its end (or until `stop` is requested), keeping its first 8192
// bytes; an empty pipe gives "".
std::string drain_script_output(UniqueFd pipe, std::stop_token stop = {});

// The Persian line for the user and for diagnostics.
std::string script_outcome_message(const ScriptOutcome& outcome);
// Both streams trimmed and joined; at most 1200 bytes from the end, after "…" when cut.
std::string script_log_excerpt(const ScriptOutcome& outcome);

// One manifest file with the path the deployment placed it at, in plan order.
struct PlacedFile {
    std::string target_root;  // "mod": the mod folder; anything else: the game folder
    std::string rel_path;     // as the manifest writes it, either separator
    bool script_asset = false;
    std::filesystem::path deployed;
};

// The deployed path of the first game-folder file whose relative path (backslashes read as
// "/") is the install script name; none when no file matches.
std::optional<std::filesystem::path> locate_install_script(const std::vector<PlacedFile>& files,
                                                           std::string_view install_script);
// Deployed paths of the files staged for the script only.
std::set<std::filesystem::path> script_asset_targets(const std::vector<PlacedFile>& files);

std::string join_problems(const std::vector<std::string>& texts);
// kRollbackProblemText filled with the joined lines; "" when there are none.
std::string rollback_problem_suffix(const std::vector<std::string>& blocked);

// A run that did not start, or ended without success.
struct ScriptFailure {
    enum class Kind { NotStarted, Failed };
    Kind kind = Kind::Failed;
    ScriptError error;      // NotStarted
    ScriptOutcome outcome;  // Failed
};

// The Persian answer of a failed run, before the rollback's suffix.
std::string script_failure_text(const ScriptFailure& failure);

// Records the diagnostics event of a finished run (script_install on success, deploy_failed
// otherwise).
Status<ScriptFailure> record_script_run(DiagLog& log, std::int64_t game_id, std::int64_t package_id,
                                        const ScriptRun& run);
// Records that the staging clean-up left files in place.
void record_staging_problems(DiagLog& log, std::int64_t game_id, std::int64_t package_id,
                             const std::vector<std::string>& problems);

// The flow's fixed answers and progress lines around the script.
std::string script_not_in_package_text(const std::string& install_script);
inline constexpr const char* kScriptProgressStage = "script";

}  // namespace kestova
