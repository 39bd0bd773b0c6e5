#include <gtest/gtest.h>

#include "update_fixture.h"

namespace kestova {
namespace {

using testing::UpdateTest;
namespace fs = std::filesystem;

Json started_argv(const std::vector<Json>& lines) {
    for (const Json& line : lines) {
        if (line.contains("exec")) {
            return line["exec"]["argv"];
        }
    }
    return Json();
}

// Started by a bare name found on PATH, the launcher starts a file again, never the name: what
// PATH finds later may be another program or nothing.
TEST_F(UpdateTest, RestartsStartAProgramFileNotTheNameThatStartedTheLauncher) {
    const fs::path binary = fs::canonical(KESTOVA_HEADLESS_BINARY);
    offer_good();
    const struct {
        const char* command;
        fs::path program;
    } cases[] = {
        {"restart_launcher", binary},
        {"install_update", installed()},  // the file it has just written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> argv = flags();
        argv[0] = binary.filename().string();
        auto driver = start(argv, binary.parent_path().string() + ":" + testing::kDriverPath);
        driver->send_line(Json{{"id", 1}, {"cmd", c.command}}.dump());
        EXPECT_EQ(driver->finish(), 0) << driver->err();
        std::vector<std::string> expected = flags();
        expected[0] = c.program.string();
        EXPECT_EQ(started_argv(driver->lines()), Json(expected));
        EXPECT_EQ(driver->lines().back(), (Json{{"exit", 0}}));
    }
}

// The launcher's file renamed inside its folder while it runs: the restart starts that file by
// its new name. Replaced by another file (as an update does), the file now in its place.
TEST_F(UpdateTest, RestartStartsTheRunningFileWhereItIsNow) {
    const fs::path binary = fs::canonical(KESTOVA_HEADLESS_BINARY);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "renamed");
        const fs::path folder = root_ / "program";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path original = folder / "kestova-launcher";
        fs::copy_file(binary, original);
        std::vector<std::string> argv = flags();
        argv[0] = original.string();
        auto driver = start(argv);
        const fs::path renamed = folder / "kestova-launcher-old";
        if (replaced) {
            fs::copy_file(binary, folder / ".new");
            fs::rename(folder / ".new", original);
        } else {
            fs::rename(original, renamed);
        }
        driver->send_line(Json{{"id", 1}, {"cmd", "restart_launcher"}}.dump());
        EXPECT_EQ(driver->finish(), 0) << driver->err();
        const Json started = started_argv(driver->lines());
        ASSERT_TRUE(started.is_array() && !started.empty()) << started;
        const fs::path program = started[0].get<std::string>();
        EXPECT_EQ(program, replaced ? original : renamed);
        std::vector<std::string> expected = flags();
        expected[0] = program.string();
        EXPECT_EQ(started, Json(expected)) << "the same arguments";
    }
}

}  // namespace
}  // namespace kestova
