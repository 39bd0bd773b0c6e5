#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deploy/manifest_file.h"
#include "util/result.h"

namespace kestova {
struct AppState;
}

namespace kestova::power_cut {

struct ScenarioSize {
    std::size_t files = 200;      // in the package
    std::size_t overwrites = 50;  // of them, replacing game files
    std::size_t untouched = 10;   // game files the package leaves alone
};

// What a check found: one line per broken promise, and what the launcher printed meanwhile.
struct Verdict {
    std::vector<std::string> problems;
    std::string console;
    bool ok() const { return problems.empty(); }
};

// One game, its data folder and one copy package, below a root that LOCALAPPDATA points at for
// the object's life: root/data holds the data folder, root/game the game.
class Scenario {
public:
    Scenario(std::filesystem::path root, ScenarioSize size);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path game() const { return root_ / "game"; }

    // The game's originals, the package's blobs in the store and the record key, as a user has
    // them before the install.
    Status<std::string> lay_out();
    // The install flow's file work after its downloads: deployment, completion marker, registry.
    Status<std::string> install();
    // The uninstall command.
    Status<std::string> uninstall();
    // What the next start and an uninstall make of the disk as it is: start-up recovery, the
    // uninstall command, then the promises: every original back byte for byte or in a kept
    // backup folder the start-up names, no game file cut short or mixed, and the data folder's
    // records readable or set aside as damaged.
    Verdict recover_and_check();

private:
    struct Original {
        std::string bytes;
        mode_t mode;
    };
    std::vector<std::string> judge(const std::string& answer) const;

    std::filesystem::path root_;
    ScenarioSize size_;
    std::optional<std::string> saved_local_app_data_;
    std::map<std::string, Original> originals_;  // by path relative to the game folder
    std::map<std::string, std::string> placed_;  // the package's content, by the same paths
    std::vector<ManifestFile> files_;
    std::shared_ptr<AppState> state_;
};

}  // namespace kestova::power_cut
