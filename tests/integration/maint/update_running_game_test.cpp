#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "fake-server/packages.h"
#include "support/file_tree.h"
#include "update_fixture.h"

namespace kestova {
namespace {

using testing::UpdateTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kGame = 61;

// The command name in a stat line stands in parentheses and may hold a ')' itself, so the last one
// is sought; the state letter is two places on, the S in "61 (sh) S 1". A zombie counts as dead.
bool alive(int pid) {
    std::string text = kestova::testing::proc_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The stand-in game's pid once it has written it; 0 after the time limit.
int pid_in(const fs::path& file) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        // The file may exist before the number is in it; the read then fails and the next round
        // tries again.
        int pid = 0;
        if (std::ifstream(file) >> pid) {
            return pid;
        }
    }
    return 0;
}

TEST_F(UpdateTest, RunningGameRefusesTheUpdateAndKeepsRunning) {
    const fs::path game = root_ / "games" / "Game";
    fs::create_directories(game);
    // exec keeps the shell's pid, so the number written is also that of the sleep.
    ASSERT_TRUE(files_.write_file_synced(
        game / "Game.exe",
        "#!/bin/sh\necho $$ > '" + (game / "pid").string() + "'\nexec sleep 30\n"));
    ::chmod((game / "Game.exe").c_str(), 0755);
    server_->set_install_config(kGame, fake::ready_install_config(game, "Game.exe"));
    fake::PackageSpec patch;
    patch.package_id = 9100;
    patch.files.push_back({"main", "Data\\text.txt", "x"});
    fake::publish_package(*server_, kGame, patch);
    offer_good();

    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "auth_login", "args": {"email": "user@test", )"
                      R"("password": "secret"}})");
    ASSERT_TRUE(driver->answer(1).contains("ok"));
    driver->send_line(R"({"id": 2, "cmd": "install_patch", "args": {"gameId": 61}})");
    ASSERT_TRUE(driver->answer(2).contains("ok")) << driver->answer(2);
    driver->send_line(R"({"id": 3, "cmd": "prepare_and_play", "args": {"gameId": 61}})");
    ASSERT_TRUE(driver->answer(3).contains("ok")) << driver->answer(3);
    const int pid = pid_in(game / "pid");
    ASSERT_GT(pid, 0) << "the stand-in game did not start";
    // Sign-in, install and play are over, so the zero counts below speak of install_update alone.
    server_->clear_requests();

    driver->send_line(R"({"id": 4, "cmd": "install_update"})");
    EXPECT_EQ(
        driver->answer(4).value("err", ""),
        "در حین اجرای بازی نمی‌توان لانچر را بروزرسانی "
        "کرد.");
    EXPECT_TRUE(alive(pid)) << "the game was stopped";
    EXPECT_EQ(server_->request_count("/api/launcher/update/check"), 0u);
    EXPECT_EQ(server_->request_count("/media/update/package.bin"), 0u);
    EXPECT_TRUE(update_events().empty());
    EXPECT_FALSE(fs::exists(installed().parent_path()));

    ::kill(pid, SIGKILL);
    EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace kestova
