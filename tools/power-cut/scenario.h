#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_tree.h"
#include "platform/env.h"
#include "util/result.h"

namespace kestova {
struct AppState;
class ApiClient;
namespace fake {
class FakeServer;
}
}  // namespace kestova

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

// One game, its data folder and one copy package served by a fake server on 127.0.0.1, below a
// root whose "data" folder is the scenario's Env's data root: root/data holds the data folder,
// root/game the game. The server's own files live outside the root.
class Scenario {
public:
    Scenario(std::filesystem::path root, ScenarioSize size);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The Env the scenario's files go through.
    Env& files() { return env_; }
    std::filesystem::path game() const { return root_ / "game"; }

    // The game's originals and the server with the package, as a new user has them: no data
    // folder yet.
    Status<std::string> lay_out();
    // What the user does: signs in (the first time only), then installs through the install
    // flow: the manifest and its cache, the downloads into the store, the deployment, the
    // completion marker and the registry.
    Status<std::string> install();
    // The uninstall command.
    Status<std::string> uninstall();
    // The start-up's recovery, as the launcher runs it before its window opens; the lines it
    // shows.
    std::vector<std::string> start();
    // The same with the console kept quiet.
    Status<std::string> restart();
    // What the next start makes of the disk as it is, then what an uninstall makes of that. After
    // the start alone the game folder is the original or the whole installed one, and the patch
    // status says which. After the uninstall every original is back byte for byte or in a kept
    // backup folder the start-up names, no game file is cut short or mixed, nothing of the install
    // is left in the game folder, and the data folder's records are readable or set aside.
    Verdict recover_and_check();

    // Damage done to a record instead of a crash: the originals neither in the game folder nor in
    // a kept backup folder, by path relative to the game folder.
    std::vector<std::string> lost_originals() const;

private:
    struct Original {
        std::string bytes;
        mode_t mode;
    };
    std::vector<std::string> judge(const std::string& answer);
    std::vector<std::string> judge_alone(bool installed) const;
    // Whether the folder holds a file with the original's bytes; whether a kept backup folder does.
    bool holds_original(const std::filesystem::path& folder, const std::string& rel) const;
    bool kept_aside(const std::string& rel) const;

    std::filesystem::path root_;
    ScenarioSize size_;
    Env env_{root_ / "data"};
    std::filesystem::path server_folder_;
    std::unique_ptr<fake::FakeServer> server_;
    std::map<std::string, Original> originals_;  // by path relative to the game folder
    std::map<std::string, std::string> placed_;  // the package's content, by the same paths
    // The game folder as the user had it, and as the first finished install left it.
    std::map<std::string, FileTree::Entry> original_game_;
    std::optional<std::map<std::string, FileTree::Entry>> installed_game_;
    std::shared_ptr<AppState> state_;   // the user's runs, with the server
    std::shared_ptr<AppState> checks_;  // the checks' runs, offline
    bool signed_in_ = false;
};

}  // namespace kestova::power_cut
