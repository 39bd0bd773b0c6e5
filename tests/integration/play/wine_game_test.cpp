#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "play_fixture.h"
#include "support/driver_spawn.h"
#include "support/eventually.h"

extern char** environ;

namespace kestova {
namespace {

using namespace play_test;
using testing::eventually;
using namespace std::chrono_literals;

const fs::path kStandIn = KESTOVA_WINE_STAND_IN;
// Empty when no mingw-w64 compiler built the Windows test programs.
const fs::path kPrograms = KESTOVA_WINE_PROGRAMS;
const fs::path kSharedPrefix = KESTOVA_WINE_PREFIX;

// Starts `argv` in `folder` as a child of the test in a session of its own, with the test's
// environment and `environment` added; its pid.
int start_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const fs::path& folder) {
    std::vector<std::string> env_text(environment);
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& set) { return set.starts_with(name); }))
            env_text.push_back(text);
    }
    std::vector<char*> env, args;
    for (std::string& entry : env_text)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text(argv);
    for (std::string& arg : argv_text)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data()), 0)
        << argv[0];
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Runs `argv` with `environment` added until it ends; whether it exited with 0.
bool run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    const int pid = start_program(argv, environment, fs::temp_directory_path());
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The prefix the Wine tests of this build share. A new one takes Wine about 12 s, so it is made
// once, under a lock that tests starting at the same time wait for.
bool make_shared_prefix(const std::string& wine) {
    fs::create_directories(kSharedPrefix.parent_path());
    const std::string lock_path = kSharedPrefix.string() + ".lock";
    const int lock = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        return false;
    const fs::path registry = kSharedPrefix / "system.reg";
    if (!fs::exists(registry)) {
        const std::vector<std::string> prefix = {"WINEPREFIX=" + kSharedPrefix.string(),
                                                 "WINEDEBUG=-all"};
        // The server writes the registry out as it ends, which `wineserver -w` waits for.
        const std::string server = (fs::path(wine).parent_path() / "wineserver").string();
        (void)(run_to_end({wine, "wineboot", "-i"}, prefix) && run_to_end({server, "-w"}, prefix));
    }
    const bool made = fs::exists(registry);
    ::close(lock);
    return made;
}

// The processes that work in `folder` or below it.
std::vector<int> working_in(const fs::path& folder) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ignored;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ignored);
        const int pid = std::stoi(name);
        if (!ignored && cwd.string().starts_with(folder.string()) && alive(pid))
            found.push_back(pid);
    }
    return found;
}

// The count a program of these tests wrote last into "ticks" in `folder`; 0 before the first.
int last_tick(const fs::path& folder) {
    auto ticks = pids_in(folder / "ticks");
    return ticks.empty() ? 0 : ticks.back();
}

enum class Wine { Real, StandIn };

struct WineCase {
    Wine wine;
    const char* backend;
};

std::string describe(const WineCase& c) {
    return std::string(c.wine == Wine::Real ? "RealWine" : "StandIn") + "_" + c.backend;
}

// Read by the test's failure lines, which would otherwise print the case's bytes.
void PrintTo(const WineCase& c, std::ostream* out) {
    *out << describe(c);
}

std::string case_name(const ::testing::TestParamInfo<WineCase>& info) {
    return describe(info.param);
}

// A game and a second program of the same prefix, started after the game, that runs on.
class SharedWineProcesses : public PlayThroughDriver,
                            public ::testing::WithParamInterface<WineCase> {
protected:
    void TearDown() override {
        // The other program and all it started (it leads a session of its own).
        if (other_ > 0) {
            ::kill(-other_, SIGKILL);
            ::waitpid(other_, nullptr, 0);
        }
        // The stand-in's server is this test's own.
        if (GetParam().wine == Wine::StandIn) {
            for (int pid : pids_in(root_.path() / "prefix" / ".stand-in" / "server.pid"))
                ::kill(pid, SIGKILL);
        }
        PlayThroughDriver::TearDown();
    }

    int other_ = -1;
};

// The game's own processes are its job; the wineserver and the session's programs, which the
// other program goes on using, are not: the session ends with the game, Play is taken again
// while the other program runs, and neither the game's end nor the launcher's touches them.
TEST_P(SharedWineProcesses, StayOutOfTheGamesJob) {
    const WineCase& c = GetParam();
    std::vector<std::string> environment;
    std::vector<std::string> other_argv;
    double rate = 0;
    double game_run = 0;  // real seconds
    if (c.wine == Wine::Real) {
        const std::string wine = testing::program_on_path("wine", testing::kDriverPath);
        if (wine.find('/') == std::string::npos)
            GTEST_SKIP() << "Wine is not installed (tools/setup.sh installs wine and wine64)";
        if (kPrograms.empty())
            GTEST_SKIP() << "no mingw-w64 compiler built the Windows test programs "
                            "(tools/setup.sh installs g++-mingw-w64-x86-64)";
        ASSERT_TRUE(make_shared_prefix(wine)) << kSharedPrefix;
        environment = {"WINEPREFIX=" + kSharedPrefix.string(), "WINEDEBUG=-all"};
        fs::copy_file(kPrograms / "wine-game.exe", game_ / "Game.exe",
                      fs::copy_options::overwrite_existing);
        other_argv = {wine, (kPrograms / "wine-other.exe").string()};
        rate = 3;
        game_run = 20;
    } else {
        environment = {"WINE=" + (kStandIn / "wine").string(),
                       "WINEPREFIX=" + (root_.path() / "prefix").string()};
        put(game_ / "Game.exe", "MZ=1\nsleep 4\ntouch ended\n");
        put(root_.path() / "Other.exe",
            "MZ=1\ni=0\nwhile :; do i=$((i+1)); echo $i > ticks.new && mv ticks.new ticks; "
            "sleep 0.1; done\n");
        other_argv = {(kStandIn / "wine").string(), (root_.path() / "Other.exe").string()};
        rate = 10;
        game_run = 4;
    }
    auto launcher =
        driver({"--job-backend", c.backend, "--clock-rate", std::to_string(rate)}, environment);
    auto started = play(*launcher);
    if (std::string(c.backend) == "cgroup" &&
        started.value("err", "").find("os error") != std::string::npos)
        GTEST_SKIP() << "no writable cgroup2 mount: " << started.dump();
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    const fs::path other_folder = root_.path() / "other";
    fs::create_directories(other_folder);
    other_ = start_program(other_argv, environment, other_folder);
    ASSERT_GT(other_, 0);

    ASSERT_TRUE(eventually([&] { return fs::exists(game_ / "ended"); }, 180s));
    const auto game_ended = Clock::now();
    ASSERT_TRUE(eventually([&] { return play(*launcher).contains("ok"); }))
        << "a second Play while the other program runs";
    const auto accepted = Clock::now();
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(accepted - game_ended);
    std::cout << "[figure] the second Play was taken " << delay.count()
              << " ms after the game ended\n";
    EXPECT_LT(delay, 30s);
    EXPECT_TRUE(alive(other_)) << "the other program runs on";

    ASSERT_TRUE(server_->wait_for_requests(kPlaytime, 1, 60s));
    const Json item = parse_json(server_->requests_to(kPlaytime)[0].body)->at("sessions").at(0);
    const int seconds = item["seconds"].get<int>();
    std::cout << "[figure] a " << game_run << " s game at " << rate << "x was sent as " << seconds
              << " s\n";
    EXPECT_GE(seconds, 0.75 * rate * game_run) << item.dump();
    EXPECT_LE(seconds, 1.5 * rate * game_run) << item.dump();

    // The second start of the game runs; the launcher's shutdown ends it, and only it.
    ASSERT_TRUE(eventually([&] { return !working_in(game_).empty(); }));
    launcher->close_request();
    ASSERT_FALSE(
        launcher->wait_for([](const Json& l) { return l.contains("exit"); }, 60s).is_null());
    EXPECT_EQ(launcher->finish(), 0);
    EXPECT_TRUE(eventually([&] { return working_in(game_).empty(); }))
        << "the game's own processes end with it";
    // The other program counts on through its server.
    const int ticks = last_tick(other_folder);
    EXPECT_TRUE(eventually([&] { return last_tick(other_folder) >= ticks + 5 || !alive(other_); }));
    EXPECT_TRUE(alive(other_)) << "the other program keeps its server";
    EXPECT_GE(last_tick(other_folder), ticks + 5);
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedWineProcesses,
                         ::testing::Values(WineCase{Wine::Real, "cgroup"},
                                           WineCase{Wine::Real, "pgroup"},
                                           WineCase{Wine::StandIn, "cgroup"},
                                           WineCase{Wine::StandIn, "pgroup"}),
                         case_name);

}  // namespace
}  // namespace kestova
