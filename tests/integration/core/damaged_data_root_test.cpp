/*
 * Replaces one record of the driver's data folder at a time with a FIFO or a folder and checks
 * that the driver still answers and ends. A seed data folder and an installed game are built once
 * through a real driver run; each case then works on fresh copies of both, so no damage carries
 * over to the next. After the same list of commands, the case checks what became of the damaged
 * path and where the original game files are.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "support/driver_process.h"
#include "support/file_tree.h"
#include "support/live_driver.h"
#include "support/signed_in_driver.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put;
using testing::snapshot;

constexpr std::int64_t kDamagedGame = 41;

// Opening a FIFO for reading normally blocks until a writer appears, while a folder can be neither
// read as a file nor replaced by a plain rename of a file over it.
enum class Damage { Fifo, Folder };

const char* name_of(Damage damage) {
    return damage == Damage::Fifo ? "a FIFO" : "a folder";
}

// Puts `damage` where `path` was.
void damage_at(const fs::path& path, Damage damage) {
    // Works whether or not the record exists: an old file or tree is removed first, and missing
    // parent folders are created. The folder form gets a child, so removing it without recursion
    // fails.
    fs::remove_all(path);
    fs::create_directories(path.parent_path());
    if (damage == Damage::Fifo)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    else
        fs::create_directories(path / "inside");
}

bool is_damage(const fs::path& path) {
    std::error_code ec;
    // Looks at the type without opening the path, so a FIFO cannot block the test. A missing path
    // or a regular file counts as no damage.
    auto status = fs::symlink_status(path, ec);
    return !ec && (fs::is_fifo(status) || fs::is_directory(status));
}

// Whether a kept backups folder of the data folder `data` holds a file with `bytes`.
bool kept_holds(const fs::path& data, const std::string& bytes) {
    // A missing install-backups folder sets the error here, which skips the loop and gives false.
    std::error_code ec;
    for (fs::directory_iterator it(data / "install-backups", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().find("-kept-") == std::string::npos)
            continue;
        // Only the content has to match, in full; the name under which the file was kept does not
        // matter.
        for (const auto& [name, content] : snapshot(it->path()))
            if (content == bytes)
                return true;
    }
    return false;
}

class DamagedDataRoot : public testing::HeadlessDriverTest {
protected:
    void SetUp() override {
        HeadlessDriverTest::SetUp();
        server_ = testing::start_fake_server(root_ / "server");
        ASSERT_TRUE(server_);
        game_ = root_ / "games" / "Game";
        put(game_ / "Game.exe", "MZ game");
        put(game_ / "data" / "file.pak", "original pak");
        // Taken before anything is installed, this is the state an uninstall must bring back. The
        // package replaces file.pak and adds fa.txt, so a match needs one file restored and the
        // other removed.
        original_ = snapshot(game_);
        server_->set_install_config(kDamagedGame, fake::ready_install_config(game_, "Game.exe"));
        fake::PackageSpec package_spec;
        package_spec.package_id = 8800;
        package_spec.files = {{"main", "data\\file.pak", "translated pak", "none", true},
                              {"main", "Localization\\fa.txt", "متن"}};
        fake::publish_package(*server_, kDamagedGame, package_spec);
    }
    void TearDown() override {
        server_->stop();
        HeadlessDriverTest::TearDown();
    }

    std::vector<std::string> argv() const { return testing::driver_argv(*server_); }

    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
    std::map<std::string, std::string> original_;
};

// Whatever stands where a record of the data folder belongs, every command answers and the
// driver ends: nothing is opened in a way that waits, and the damage is set aside (a protection
// key that cannot be read is never replaced, so that one stays).
TEST_F(DamagedDataRoot, EveryCommandAnswersAndTheDriverEnds) {
    // One signed-in install with a session, a registry, a record, the store and its caches.
    const fs::path seed = root_ / "seed";
    {
        testing::LiveDriver driver(seed, argv(), {}, testing::LeftRunning::Kill);
        ASSERT_TRUE(testing::sign_in(driver));
        auto installed = driver.call("install_patch", {{"gameId", kDamagedGame}});
        ASSERT_TRUE(installed.contains("ok")) << installed.dump();
        ASSERT_TRUE(driver.call("repair_game_files", {{"force", true}}).contains("ok"));
        // The seed is copied for each case, so its driver must have ended before the first copy is
        // made.
        ASSERT_EQ(driver.finish(), 0);
    }
    const fs::path installed_game = root_ / "installed-game";
    fs::copy(game_, installed_game, fs::copy_options::recursive);

    const std::vector<fs::path> records = {
        "installed.dat",
        "health.json",
        "protection.key",
        "session.bin",
        "installs/install-41.journal",
        "journals/left-by-a-crash.journal",
        "playtime/history.bin",
        "playtime/0123456789abcdef0123456789abcdef.bin",
        "vault/cache/manifest-41.json",
    };
    // The order matters: auth_login follows auth_restore so that later commands have a session
    // even when session.bin is the damaged record, and the closing uninstall decides the state of
    // the game checked at the end.
    const std::vector<std::pair<std::string, Json>> commands = {
        {"startup_report", Json::object()},
        {"auth_restore", Json::object()},
        {"auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}}},
        {"installed_patches", Json::object()},
        {"patch_status", {{"gameId", kDamagedGame}}},
        {"playtime_history", {{"gameId", kDamagedGame}}},
        {"playtime_flush", Json::object()},
        {"vault_stats", Json::object()},
        {"uninstall_patch", {{"gameId", kDamagedGame}}},
        {"install_patch", {{"gameId", kDamagedGame}}},
        {"repair_game_files", {{"force", false}}},
        {"uninstall_patch", {{"gameId", kDamagedGame}}},
    };
    int n = 0;
    for (const fs::path& record : records) {
        // Nine records with two kinds of damage give 18 cases, in home folders case-1 to case-18.
        for (Damage damage : {Damage::Fifo, Damage::Folder}) {
            const std::string label = std::string(name_of(damage)) + " at " + record.string();
            const fs::path home = root_ / ("case-" + std::to_string(++n));
            fs::copy(seed, home, fs::copy_options::recursive);
            // The game goes back to the same path each time, because the server's install config
            // names that path.
            fs::remove_all(game_);
            fs::copy(installed_game, game_, fs::copy_options::recursive);
            damage_at(home / "Kestova" / record, damage);

            testing::LiveDriver driver(home, argv(), {}, testing::LeftRunning::Kill);
            for (const auto& [cmd, args] : commands) {
                const Json answer = driver.call(cmd, args, 60s);
                EXPECT_TRUE(answer.contains("ok") || answer.contains("err"))
                    << label << ": " << cmd << " got " << answer.dump() << "\n"
                    << driver.err();
                // A driver that gave no answer is not asked again, as each further command could
                // use up another 60 seconds.
                if (!answer.contains("ok") && !answer.contains("err"))
                    break;
            }
            driver.close_request();
            const bool ended = driver.ended_within(60s);
            EXPECT_TRUE(ended) << label << ": the driver did not end\n" << driver.err();
            // A driver that hangs is killed, so that collecting its exit status does not hang as
            // well; the case has already failed by then.
            if (!ended)
                ::kill(driver.pid(), SIGKILL);
            EXPECT_EQ(driver.finish(), 0) << label;
            // Checks both directions: the damaged key must still be there, and in place of another
            // record there may be a regular file or nothing.
            EXPECT_EQ(is_damage(home / "Kestova" / record), record == "protection.key") << label;
            // Nothing is lost: the last uninstall put the originals back, or, where the record
            // could not be read (itself damaged, or its key), they wait in a kept folder.
            if (record.parent_path() == "installs" || record == "protection.key")
                EXPECT_TRUE(kept_holds(home / "Kestova", "original pak")) << label;
            else
                EXPECT_EQ(snapshot(game_), original_) << label;
            fs::remove_all(home);
        }
    }
}

}  // namespace
}  // namespace kestova
