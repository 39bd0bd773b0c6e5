/*
 * Sets up a fake server, a game folder and launchers under one temporary folder for tests that
 * press Play. SetUp writes a shell script as the game's executable and has one launcher install a
 * twelve-file package, then ends that launcher before the test body runs. A test may swap the
 * script with stand_in, start its own launcher with driver and pass it to play. The script's log
 * of pids is what TearDown reads to kill leftover games.
 */
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "support/file_tree.h"
#include "support/live_driver.h"
#include "support/signed_in_driver.h"
#include "support/temp_folder.h"
#include "util/json.h"

// A fake server with one game whose patch is installed, and headless launchers signed in to it.
namespace kestova::play_test {

namespace fs = std::filesystem;
using kestova::testing::pids_in;
using testing::LiveDriver;
using testing::put;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kGame = 61;
constexpr const char* kPlaytime = "/api/launcher/playtime";

// Reads the state letter that follows the command name in the stat text, as in "12 (sh) S ...".
// The name may itself hold parentheses, so the search is for the last one. Text with no state
// letter counts as not alive, and so does a zombie, which has ended but is not yet reaped.
inline bool alive(int pid) {
    std::string text = kestova::testing::proc_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The play records in the data folder, history.bin aside.
inline std::vector<fs::path> play_records(const fs::path& root) {
    std::vector<fs::path> records;
    std::error_code ignored;
    // With the error code, a folder that does not exist yet yields no records instead of throwing.
    for (const auto& entry : fs::directory_iterator(root / "Kestova" / "playtime", ignored))
        if (entry.path().extension() == ".bin" && entry.path().filename() != "history.bin")
            records.push_back(entry.path());
    return records;
}

// Game seconds at this clock rate in `real` time.
inline double game_seconds(double rate, Clock::duration real) {
    // At rate 10, four real seconds give 40 game seconds.
    return rate * std::chrono::duration<double>(real).count();
}

class PlayThroughDriver : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testing::start_fake_server(root_.path() / "server");
        ASSERT_TRUE(server_);
        game_ = root_.path() / "games" / "Game";
        stand_in("exit 0\n");
        server_->set_install_config(kGame, fake::ready_install_config(game_, "Game.exe"));
        fake::PackageSpec package_spec;
        package_spec.package_id = 9100;
        for (int i = 0; i < 12; ++i)
            package_spec.files.push_back({"main", "Data\\part" + std::to_string(i) + ".txt", "x"});
        fake::publish_package(*server_, kGame, package_spec);
        auto installer = driver();
        auto installed = installer->call("install_patch", {{"gameId", kGame}});
        ASSERT_TRUE(installed.contains("ok")) << installed.dump();
        ASSERT_EQ(installer->finish(), 0);
    }
    void TearDown() override {
        for (int pid : pids_in(game_ / "pids"))
            ::kill(pid, SIGKILL);
        server_->stop();
    }

    // The game's executable: a shell script that logs every pid it starts into "pids".
    void stand_in(const std::string& body) {
        // `$$` is the shell's own pid, so programs that the body starts are not logged by this
        // line. The path is relative: TearDown finds the log only if the game runs in its own
        // folder.
        put(game_ / "Game.exe", "#!/bin/sh\necho $$ >> pids\n" + body);
        ::chmod((game_ / "Game.exe").c_str(), 0755);
    }

    std::unique_ptr<LiveDriver> driver(std::vector<std::string> extra = {},
                                       const std::vector<std::string>& environment = {}) {
        // Every launcher gets the same root folder, so a later one finds the game that SetUp
        // installed.
        std::vector<std::string> argv = testing::driver_argv(*server_);
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto made = std::make_unique<LiveDriver>(root_.path(), argv, environment,
                                                 testing::LeftRunning::Kill);
        testing::sign_in(*made);
        return made;
    }

    Json play(LiveDriver& launcher) {
        return launcher.call("prepare_and_play", {{"gameId", kGame}});
    }

    // The diagnostics lines of this run.
    std::string diagnostics(LiveDriver& launcher) {
        std::string lines;
        // The reply needs a name because the loop walks a reference into it.
        const Json listed = launcher.call("diagnostics");
        for (const Json& line : listed["ok"])
            lines += line.get<std::string>() + "\n";
        return lines;
    }

    // Declared first and so destroyed last, after the server whose folder lies inside it.
    testing::TempFolder root_;
    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

}  // namespace kestova::play_test
