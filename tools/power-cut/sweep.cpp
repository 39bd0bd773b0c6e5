/*
 * Logs the file operations of one run, builds a model from them, and uses that model to test how
 * recovery copes with the disk states an interruption can leave. RecordedRun::record prepares the
 * scenario, logs the run and accepts the model only if its final tree equals the disk. sweep then
 * walks the cut points, asks the model for the states at each, and passes each new one to
 * try_state, which writes it out and has the scenario judge it. All of this shares one root folder
 * that is emptied and rewritten for every state, so states must be tried one after another.
 */
#include "sweep.h"

#include <set>

#include <sstream>
#include "util/try.h"

namespace kestova::power_cut {

namespace fs = std::filesystem;

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::Install:
            return "install";
        case Phase::Uninstall:
            return "uninstall";
        case Phase::InstallRecovery:
            return "install-recovery";
        case Phase::UninstallRecovery:
            return "uninstall-recovery";
    }
    // Reached just for a value outside the enumerators, since each of them returns above.
    return "?";
}

namespace {

// The run logged from the disk as it is, and its model.
Result<RunModel, std::string> log_run(Env& files, const fs::path& root,
                                      const std::function<Status<std::string>()>& run) {
    // Read before the log opens: the model needs the tree as it stood ahead of the first logged
    // operation.
    auto before = FileTree::load(files, root);
    if (!before)
        return fail(std::move(before).error());
    std::vector<LoggedOperation> operations;
    {
        OperationLog log(files);
        auto ran = run();
        operations = log.finish();
        if (!ran)
            return fail(std::move(ran).error());
    }
    auto model = RunModel::build(std::move(before).value(), std::move(operations));
    if (!model)
        return fail("the log does not fit the disk: " + model.error());
    return model;
}

// What a process stopped just after the middle one of the run's renames into the game folder
// leaves.
Status<std::string> stop_halfway(const RunModel& model, const fs::path& root,
                                 const fs::path& game) {
    // Holds positions in the whole log, not a count of renames, because a cut point is expressed
    // in logged operations of every kind.
    std::vector<std::size_t> renames;
    for (std::size_t i = 0; i < model.log().size(); ++i) {
        const auto& op = model.log()[i];
        // A target outside the game folder gives a relative path that is empty or starts with
        // "..", so renames in the data folder are skipped.
        auto relative = op.target.lexically_relative(game);
        if (op.kind == fileops::OperationKind::Rename && !relative.empty() &&
            *relative.begin() != "..")
            renames.push_back(i);
    }
    if (renames.empty())
        return fail(std::string("the run renames nothing into the game folder"));
    // The + 1 puts the chosen rename before the cut. With renames at 4, 9 and 15, the middle one
    // is 9 and the cut is 10, so operations 0 to 9 have happened.
    const std::size_t cut = renames[renames.size() / 2] + 1;
    // Keeping everything models a stopped process rather than a power cut: what was done before
    // the cut stays done.
    CrashState stopped = model.chosen_state(cut, "all kept", [](const auto&) { return true; });
    TRY(empty_folder(root));
    return model.tree_of(stopped).write_out();
}

}  // namespace

Result<std::unique_ptr<RecordedRun>, std::string> RecordedRun::record(Phase phase,
                                                                      const fs::path& root,
                                                                      ScenarioSize size) {
    auto scenario = std::make_unique<Scenario>(root, size);
    if (auto laid = scenario->lay_out(); !laid)
        return fail(std::move(laid).error());
    const bool uninstalling = phase == Phase::Uninstall || phase == Phase::UninstallRecovery;
    const bool recovering = phase == Phase::InstallRecovery || phase == Phase::UninstallRecovery;
    // The uninstall starts from a finished install (which the scenario keeps as the installed
    // state; the first install keeps it too).
    if (uninstalling) {
        if (auto installed = scenario->install(); !installed)
            return fail(std::move(installed).error());
    }
    auto user_run = log_run(scenario->files(), root, [&]() -> Status<std::string> {
        return uninstalling ? scenario->uninstall() : scenario->install();
    });
    if (!user_run)
        return fail(std::move(user_run).error());
    if (recovering) {
        TRY(stop_halfway(*user_run, root, scenario->game()));
    }
    // For a recovery phase the first model has served its purpose once the halfway disk is
    // written. The second log starts from that disk, so its cut points count the restart's
    // operations alone.
    auto model = recovering ? log_run(scenario->files(), root, [&] { return scenario->restart(); })
                            : std::move(user_run);
    if (!model)
        return fail(std::move(model).error());
    // The model of the whole run must be the disk: an operation the seam did not see shows here.
    auto disk = FileTree::load(scenario->files(), root);
    if (!disk)
        return fail(std::move(disk).error());
    auto expected = model->after().listing();
    auto found = disk->listing();
    if (expected != found) {
        // Two passes are needed: this one finds paths that are new or different on the disk, the
        // next one finds paths the model still has but the disk lacks.
        for (const auto& [path, entry] : found) {
            auto there = expected.find(path);
            if (there == expected.end() || !(there->second == entry))
                return fail("the log misses what happened to " + path);
        }
        for (const auto& [path, entry] : expected) {
            if (!found.count(path))
                return fail("the log misses the removal of " + path);
        }
    }
    return std::unique_ptr<RecordedRun>(
        new RecordedRun(std::move(scenario), std::move(model).value()));
}

// A state that can't be written comes back as a problem, so the sweep counts it as failed instead
// of stopping.
Verdict RecordedRun::try_state(const CrashState& state) {
    Verdict verdict;
    auto emptied = empty_folder(scenario_->root());
    auto written = emptied ? model_.tree_of(state).write_out() : emptied;
    if (!written) {
        verdict.problems.push_back("the state could not be written: " + written.error());
        return verdict;
    }
    return scenario_->recover_and_check();
}

SweepFigures sweep(RecordedRun& run, const SweepOptions& options,
                   const std::function<void(std::size_t cut)>& progress) {
    const RunModel& model = run.model();
    SweepFigures figures;
    figures.operations = model.operation_count();
    std::set<std::string> seen;
    const std::size_t last = model.operation_count();
    // Steps by the stride but lands on the last cut point too: with 10 operations and a stride of
    // 4 it visits 0, 4, 8 and 10, then 11 ends the loop. The stride must be at least 1 for the cut
    // to advance.
    for (std::size_t cut = options.first; cut <= last;
         cut = cut == last ? last + 1 : std::min(last, cut + options.stride)) {
        ++figures.cut_points;
        if (progress)
            progress(cut);
        for (const CrashState& state : model.states_at(cut, options.rule)) {
            ++figures.states_built;
            // The set lives for the whole sweep, so a state that several cut points can produce is
            // tried once, under the earliest of them.
            if (!seen.insert(model.key(state)).second)
                continue;
            ++figures.states_tried;
            Verdict verdict = run.try_state(state);
            if (verdict.ok())
                continue;
            // A set, so a state with many problems of one kind adds one to that kind's count. The
            // text before the first ": " plus the state's label makes the kind; a problem without
            // ": " is used whole.
            std::set<std::string> kinds;
            for (const auto& problem : verdict.problems)
                kinds.insert(problem.substr(0, problem.find(": ")) + " (" + state.label + ")");
            for (const auto& kind : kinds) {
                // An existing entry is left as it is, which preserves the first cut point that
                // showed the kind; a new one starts at 0 and is raised to 1 below.
                auto [at, fresh] = figures.failure_kinds.try_emplace(kind, 0, cut);
                ++at->second.first;
            }
            // The old value is tested, so the first failure alone passes on to the detailed report
            // while later ones are just counted.
            if (figures.states_failed++ > 0)
                continue;
            figures.first_failure = model.describe(state);
            figures.first_failure.push_back("problems:");
            for (const auto& problem : verdict.problems)
                figures.first_failure.push_back("  " + problem);
            figures.first_failure.push_back("console:");
            std::istringstream lines(verdict.console);
            for (std::string line; std::getline(lines, line);)
                figures.first_failure.push_back("  " + line);
        }
    }
    return figures;
}

}  // namespace kestova::power_cut
