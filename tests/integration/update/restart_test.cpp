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

}  // namespace
}  // namespace kestova
