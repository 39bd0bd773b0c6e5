// Replays every state a power cut can leave during an install, during its uninstall, and during
// the next start's recovery of either stopped halfway (see crash_states.h for the rules). On each
// it runs the start-up recovery and checks that the game folder is the original or the installed
// one and that the patch status says which; then it runs the uninstall and checks that every
// original comes back. Prints the figures and the first failing state's operations; exits 1 when a
// state failed.
//
//   kestova-power-cut [--files N] [--overwrites N] [--draws N] [--seed N] [--stride N]
//                     [--phase install|uninstall|install-recovery|uninstall-recovery|both|all]
//                     [--root FOLDER]

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "sweep.h"

namespace fs = std::filesystem;
using namespace kestova::power_cut;

namespace {

// Under /dev/shm when there is one: the recovery flushes the file system once per state.
fs::path make_root(const std::string& chosen) {
    fs::path base = chosen.empty() ? fs::path("/dev/shm") : fs::path(chosen);
    std::error_code ec;
    if (!fs::is_directory(base, ec))
        base = fs::temp_directory_path();
    std::string pattern = (base / "kestova-power-cut-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return fs::canonical(pattern);
}

int usage() {
    std::fputs(
        "usage: kestova-power-cut [--files N] [--overwrites N] [--draws N] [--seed N] "
        "[--stride N] [--phase install|uninstall|install-recovery|uninstall-recovery|both|all] "
        "[--root FOLDER]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ScenarioSize size;
    SweepOptions options;
    std::string phases = "all";
    std::string root_base;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string value = argv[++i];
        auto number = [&] { return static_cast<std::size_t>(std::stoull(value)); };
        if (flag == "--files")
            size.files = number();
        else if (flag == "--overwrites")
            size.overwrites = number();
        else if (flag == "--draws")
            options.rule.draws = number();
        else if (flag == "--seed")
            options.rule.seed = number();
        else if (flag == "--stride")
            options.stride = std::max<std::size_t>(1, number());
        else if (flag == "--phase")
            phases = value;
        else if (flag == "--root")
            root_base = value;
        else
            return usage();
    }
    auto chosen = [&](Phase phase) {
        if (phases == "all")
            return true;
        if (phases == "both")
            return phase == Phase::Install || phase == Phase::Uninstall;
        return phases == phase_name(phase);
    };
    if (std::none_of(std::begin(kPhases), std::end(kPhases), chosen))
        return usage();

    int status = 0;
    for (Phase phase : kPhases) {
        if (!chosen(phase))
            continue;
        fs::path root = make_root(root_base);
        if (root.empty()) {
            std::fprintf(stderr, "no temporary folder\n");
            return 1;
        }
        auto run = RecordedRun::record(phase, root, size);
        if (!run) {
            std::fprintf(stderr, "%s: %s\n", phase_name(phase), run.error().c_str());
            fs::remove_all(root);
            return 1;
        }
        const std::size_t total = (*run)->model().operation_count();
        SweepFigures figures = sweep(**run, options, [&](std::size_t cut) {
            if (cut % 100 == 0)
                std::fprintf(stderr, "\r%s: cut point %zu of %zu", phase_name(phase), cut, total);
        });
        std::fprintf(stderr, "\r%*s\r", 60, "");
        std::printf(
            "%s of %zu files (%zu replacing game files): %zu operations, %zu cut points, "
            "%zu states built, %zu distinct states tried, %zu failed\n",
            phase_name(phase), size.files, size.overwrites, figures.operations, figures.cut_points,
            figures.states_built, figures.states_tried, figures.states_failed);
        if (figures.states_failed > 0) {
            status = 1;
            for (const auto& [kind, seen] : figures.failure_kinds)
                std::printf("  %zu states: %s, first at cut point %zu\n", seen.first, kind.c_str(),
                            seen.second);
            std::printf("first failing state:\n");
            for (const auto& line : figures.first_failure)
                std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        run->reset();
        fs::remove_all(root);
    }
    return status;
}
