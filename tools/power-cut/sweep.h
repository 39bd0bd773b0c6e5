#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crash_states.h"
#include "scenario.h"
#include "util/result.h"

namespace kestova::power_cut {

// The install, the uninstall (from a finished install), and the start-up's recovery of a process
// stopped halfway through each.
enum class Phase { Install, Uninstall, InstallRecovery, UninstallRecovery };
const char* phase_name(Phase phase);
inline constexpr Phase kPhases[] = {Phase::Install, Phase::Uninstall, Phase::InstallRecovery,
                                    Phase::UninstallRecovery};

// One logged run of a phase over a scenario laid out below `root` (an empty folder), with the
// model of what a power cut during it can leave. A recovery phase starts from what a process
// stopped at the install's or the uninstall's middle game file left, and logs the next start.
class RecordedRun {
public:
    static Result<std::unique_ptr<RecordedRun>, std::string> record(
        Phase phase, const std::filesystem::path& root, ScenarioSize size);
    const RunModel& model() const { return model_; }
    // Puts the state on the disk in place of the run's root and checks what start-up recovery
    // and the uninstall make of it.
    Verdict try_state(const CrashState& state);

private:
    RecordedRun(std::unique_ptr<Scenario> scenario, RunModel model)
        : scenario_(std::move(scenario)), model_(std::move(model)) {}
    std::unique_ptr<Scenario> scenario_;
    RunModel model_;
};

struct SweepOptions {
    StateRule rule;
    // Every `stride`-th cut point from `first` (the last one, the finished run, always).
    std::size_t first = 0;
    std::size_t stride = 1;
};

struct SweepFigures {
    std::size_t operations = 0;
    std::size_t cut_points = 0;
    std::size_t states_built = 0;
    std::size_t states_tried = 0;  // distinct ones
    std::size_t states_failed = 0;
    std::vector<std::string> first_failure;  // its operations, its problems, the console
    // Failed states by their problems' kinds (each problem's text up to its path), with the first
    // cut point that showed each.
    std::map<std::string, std::pair<std::size_t, std::size_t>> failure_kinds;
};

SweepFigures sweep(RecordedRun& run, const SweepOptions& options,
                   const std::function<void(std::size_t cut)>& progress = {});

}  // namespace kestova::power_cut
