/*
 * Plays shell scripts as games through a live launcher and checks how a play session starts, is
 * tracked, ends and is reported. A test installs its script with stand_in, starts a driver on the
 * fixture's data root and calls play; the script notes its processes in a pids file, the main one
 * first. The outcome is then read from outside: replies and log lines, /proc, the record files in
 * the data root and the requests that reached the fake server. Raised clock rates make hours or
 * minutes of play pass in seconds, and eventually bridges the gaps between processes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "play_fixture.h"
#include "support/eventually.h"

namespace kestova {
namespace {

using namespace play_test;
using testing::eventually;
using namespace std::chrono_literals;

constexpr const char* kRunningText = "این بازی هم‌اکنون در حال اجراست.";
// Given when another operation on the game, such as a start still under way, holds it;
// TwentyPlaysAtOnceStartOneGame accepts either this or the text above.
constexpr const char* kBusyText = "عملیات دیگری روی این بازی در جریان است.";
constexpr const char* kWineMissingText =
    "برای اجرای برنامه‌های ویندوزی به Wine نیاز است؛ "
    "آن را با «sudo apt install wine» نصب کنید.";

TEST_F(PlayThroughDriver, RunningGameRefusesPlayAndRestartThenUploadsItsTime) {
    // The main process exits at once and leaves a child behind, so pids holds two numbers and the
    // session has to follow the second.
    stand_in("sleep 300 & echo $! >> pids\nexit 0\n");
    auto launcher = driver({"--clock-rate", "10"});
    // The start lies somewhere between asked and answered, and the end between ended and uploaded.
    // The inner pair gives the least time the session can have and the outer pair the most.
    const auto asked = Clock::now();
    auto started = play(*launcher);
    const auto answered = Clock::now();
    ASSERT_TRUE(started.contains("ok") && started["ok"].is_null()) << started.dump();
    EXPECT_EQ(play(*launcher)["err"], kRunningText);
    std::vector<std::string> stages;
    // Two plays have been asked for by now, but only the accepted one may have sent progress
    // events.
    for (const Json& line : launcher->lines()) {
        if (line.value("event", "") == "launch-progress")
            stages.push_back(line["payload"]["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"launch", "running"})) << "none when refused";
    EXPECT_EQ(
        launcher->call("restart_launcher")["err"],
        "در حین اجرای بازی نمی‌توان لانچر را ری‌استارت "
        "کرد.");
    ASSERT_TRUE(eventually([&] {
        auto pids = pids_in(game_ / "pids");
        return pids.size() == 2 && !alive(pids[0]);
    })) << "the main process ends, its child runs on";
    EXPECT_EQ(play(*launcher)["err"], kRunningText) << "the child still runs";

    // The child plays on for 4 s, 40 s of the game's clock, then ends.
    std::this_thread::sleep_until(answered + 4s);
    // Forty seconds of play is above the 30 below which a session is dropped, so an upload is due.
    const auto ended = Clock::now();
    ::kill(pids_in(game_ / "pids")[1], SIGKILL);
    ASSERT_TRUE(server_->wait_for_requests(kPlaytime, 1, 60s));
    const auto uploaded = Clock::now();
    auto sent = server_->requests_to(kPlaytime);
    ASSERT_EQ(sent.size(), 1u);
    auto item = parse_json(sent[0].body)->at("sessions").at(0);
    // Whole seconds at both ends: one either way.
    EXPECT_GE(item["seconds"].get<int>(), game_seconds(10, ended - answered) - 1);
    EXPECT_LE(item["seconds"].get<int>(), game_seconds(10, uploaded - asked) + 1);
    // Positions in the raw body are compared because the order of the fields is meant here, which
    // looking them up by name would not show.
    EXPECT_LT(sent[0].body.find("\"endedAt\""), sent[0].body.find("\"gameId\""));
    EXPECT_LT(sent[0].body.find("\"gameId\""), sent[0].body.find("\"seconds\""));
    EXPECT_LT(sent[0].body.find("\"seconds\""), sent[0].body.find("\"sessionId\""));

    auto history = launcher->call("playtime_history", {{"gameId", kGame}});
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    // The local history and the upload must carry the same session id.
    EXPECT_EQ(history["ok"][0]["session_id"], item["sessionId"]);
    EXPECT_EQ(play(*launcher)["ok"], nullptr) << "Play again once the child has ended";
    // Each play adds two pids, so four of them prove that the second play really started.
    EXPECT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 4; }));
}

TEST_F(PlayThroughDriver, WithoutAJobTheSessionEndsWithTheMainProcess) {
    stand_in("sleep 300 & echo $! >> pids\nexit 0\n");
    // The none backend takes away process-tree tracking, which leaves the launcher only the main
    // process to go by.
    auto launcher = driver({"--job-backend", "none", "--clock-rate", "10"});
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    EXPECT_TRUE(launcher->wait_for_err(
        "[launch] CreateJobObject failed (code 95) — process-tree tracking is off", 60s));
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 2; }));
    // Repeated because the launcher may not have noticed the end of the main process yet; a
    // refusal on the way is fine.
    EXPECT_TRUE(eventually([&] { return play(*launcher).contains("ok"); }));
    // Index 1 is the first play's child. Compare the test above, where the same child kept the
    // game busy.
    EXPECT_TRUE(alive(pids_in(game_ / "pids")[1])) << "accepted while the child still runs";
    // A session's record goes when it ends: uploaded first, or dropped.
    EXPECT_TRUE(eventually(
        [&] { return pids_in(game_ / "pids").size() == 4 && play_records(root_.path()).empty(); }));
    EXPECT_EQ(server_->request_count(kPlaytime), 0u) << "a session under 30 seconds is dropped";
}

TEST_F(PlayThroughDriver, TwentyPlaysAtOnceStartOneGame) {
    stand_in("exec sleep 30\n");
    auto launcher = driver();
    std::vector<int> ids;
    // All twenty requests go out before an answer is read, so they overlap in the launcher.
    for (int i = 0; i < 20; ++i)
        ids.push_back(launcher->send("prepare_and_play", {{"gameId", kGame}}));
    int started = 0;
    for (int id : ids) {
        Json answer = launcher->answer(id);
        // A start answers with an ok that is null; anything else must be one of the two refusals.
        if (answer.contains("ok") && answer["ok"].is_null()) {
            ++started;
            continue;
        }
        EXPECT_TRUE(answer["err"] == kRunningText || answer["err"] == kBusyText) << answer.dump();
    }
    EXPECT_EQ(started, 1);
    // Every refusal has answered: the one started game is the only one that can write.
    EXPECT_TRUE(eventually([&] { return !pids_in(game_ / "pids").empty(); }));
    EXPECT_EQ(pids_in(game_ / "pids").size(), 1u);
}

// The patch has twelve files and a quarter of them is the limit. With part0 to part8 gone, 3 of 12
// are left and the game starts; without part9 it is 2 of 12 and the start is refused.
TEST_F(PlayThroughDriver, QuarterOfThePatchFilesDecidesTheStart) {
    stand_in("exit 0\n");
    for (int i = 0; i < 9; ++i)
        fs::remove(game_ / "Data" / ("part" + std::to_string(i) + ".txt"));
    auto launcher = driver();
    EXPECT_EQ(play(*launcher)["ok"], nullptr) << "3 of 12 present still starts";
    // The first launcher ends before the second is started on the same data root.
    launcher->finish();

    fs::remove(game_ / "Data" / "part9.txt");
    auto again = driver();
    EXPECT_EQ(
        play(*again)["err"],
        "فایل‌های فارسی‌ساز روی بازی پیدا نشدند (احتمالاً بازی "
        "دوباره "
        "نصب "
        "یا "
        "بررسی "
        "شده). "
        "لطفاً از بخش «نصب فارسی‌ساز» دوباره نصبش کنید.");
    const std::string lines = diagnostics(*again);
    EXPECT_NE(lines.find("restore_failed — installed translation is mostly missing from the game "
                         "folder {\"gameId\":61,\"present\":2,\"total\":12}"),
              std::string::npos)
        << lines;
    // The refusal also takes the patch off the installed list, so that it can be installed again.
    EXPECT_EQ(again->call("installed_patches")["ok"].size(), 0u);
}

// Child, setsid grandchild (it leaves the process group and the session) and a detached sleep
// all end with a close request.
class CloseEndsTheTree : public PlayThroughDriver,
                         public ::testing::WithParamInterface<std::string> {};

// Runs once for each backend, whose name is also the value of --job-backend.
TEST_P(CloseEndsTheTree, OnEitherJobPath) {
    const bool cgroup = GetParam() == "cgroup";
    // Four pids are expected: the main process, a plain child, one in a session of its own and one
    // whose parent, the subshell, has already exited.
    stand_in(
        "sleep 300 & echo $! >> pids\nsetsid sleep 300 & echo $! >> pids\n"
        "(sleep 300 & echo $! >> pids)\nexec sleep 300\n");
    auto launcher = driver({"--job-backend", GetParam()});
    auto started = play(*launcher);
    // The cgroup backend needs a cgroup2 mount it can write to, which many machines do not grant;
    // a system error at the start then skips the test. The pgroup backend gets no such pardon.
    if (cgroup && started.value("err", "").find("os error") != std::string::npos)
        GTEST_SKIP() << "no writable cgroup2 mount: " << started.dump();
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 4; }));
    launcher->close_request();
    // Long before the 300 s sleeps would have ended by themselves.
    ASSERT_FALSE(
        launcher->wait_for([](const Json& l) { return l.contains("exit"); }, 60s).is_null());
    EXPECT_EQ(launcher->finish(), 0);
    // Each pid in the file must be dead, and a single survivor makes the check run again until its
    // time is up.
    EXPECT_TRUE(eventually([&] {
        for (int pid : pids_in(game_ / "pids"))
            if (alive(pid))
                return false;
        return true;
    }));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseEndsTheTree, ::testing::Values("cgroup", "pgroup"));

// The session a process leads or belongs to; 0 when it is gone.
int session_of(int pid) {
    std::string text = kestova::testing::proc_text("/proc/" + std::to_string(pid) + "/stat");
    // A command name may contain ')', so the last one marks its end.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name come the state, the parent, the process group and the session: "812 (sh) S
    // 640 812 812" gives 812. A process that leads its session has its own pid here.
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int ppid = 0, group = 0, session = 0;
    return rest >> state >> ppid >> group >> session ? session : 0;
}

// A game whose child calls setsid and outlives it: the session, the refusal of a second Play
// and the stop at shutdown follow the child, and no zombie of the launcher is left.
class SetsidChild : public PlayThroughDriver, public ::testing::WithParamInterface<std::string> {
protected:
    // Plays until the game's main process has ended and its child runs on in a session of its
    // own; gives the child.
    int play_until_only_the_child_runs(LiveDriver& launcher) {
        // Returns 0 when cgroups cannot be used, so that the calling test can skip itself; a skip
        // in here would leave only this helper. A result of -1 means that the pids never came, and
        // the caller's ASSERT_GT stops on it.
        auto started = play(launcher);
        if (GetParam() == "cgroup" &&
            started.value("err", "").find("os error") != std::string::npos)
            return 0;
        EXPECT_EQ(started["ok"], nullptr) << started.dump();
        // Having both pids is not enough: until setsid has run, the child still belongs to the
        // game's session, so its session must equal its own pid.
        EXPECT_TRUE(eventually([&] {
            auto pids = pids_in(game_ / "pids");
            return pids.size() == 2 && !alive(pids[0]) && alive(pids[1]) &&
                   session_of(pids[1]) == pids[1];
        }));
        auto pids = pids_in(game_ / "pids");
        return pids.size() == 2 ? pids[1] : -1;
    }
};

// Zombie children of `parent`.
std::vector<int> zombies_of(int parent) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only names made of digits are processes; /proc has many other entries.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can vanish between the listing and this read, and a text without ')' is then
        // passed over.
        std::string text = kestova::testing::proc_text(entry.path() / "stat");
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        // Matches the direct children of `parent` only, not zombies further down the tree.
        if (rest >> state >> ppid && ppid == parent && state == 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

TEST_P(SetsidChild, KeepsTheSessionAndLeavesNoZombie) {
    // The child counts its tenths of a second and runs until the test lets it end.
    stand_in(
        "setsid sh -c 'echo $$ >> pids; i=0; while [ ! -e done ]; do sleep 0.1; i=$((i+1)); "
        "echo $i > ticks; done' &\nexit 0\n");
    // At the tenfold rate each of the child's 0.1 s ticks stands for one second of play.
    auto launcher = driver({"--job-backend", GetParam(), "--clock-rate", "10"});
    const int child = play_until_only_the_child_runs(*launcher);
    if (child == 0)
        GTEST_SKIP() << "no writable cgroup2 mount";
    ASSERT_GT(child, 0);
    EXPECT_EQ(play(*launcher)["err"], kRunningText) << "the same game is still running";
    // Three seconds of the child alone: 30 seconds of play on the tenfold clock.
    ASSERT_TRUE(eventually(
        [&] {
            // The child truncates and rewrites this file on every tick, so it can be empty at the
            // moment it is read.
            auto ticks = pids_in(game_ / "ticks");
            return !ticks.empty() && ticks[0] >= 30;
        },
        30s));
    // The child looks for this file in its working folder, the game's own, and leaves its loop at
    // the next check.
    put(game_ / "done", "");

    ASSERT_TRUE(server_->wait_for_requests(kPlaytime, 1, 60s)) << "the session ends with the child";
    auto item = parse_json(server_->requests_to(kPlaytime)[0].body)->at("sessions").at(0);
    // The main process ended almost at once, so a session counted only up to its exit would be far
    // below 30 or not be sent at all.
    EXPECT_GE(item["seconds"].get<int>(), 30) << "counted until the child ended";
    EXPECT_FALSE(alive(child));
    // Checked while the launcher still runs, since its zombies would pass to another parent when
    // it exits.
    EXPECT_TRUE(eventually([&] { return zombies_of(launcher->pid()).empty(); }))
        << "zombies: " << zombies_of(launcher->pid()).size();
    // The refused Play would have added its own pids to the file if it had started anything.
    EXPECT_EQ(pids_in(game_ / "pids").size(), 2u) << "no second copy was started";
}

TEST_P(SetsidChild, EndsAtShutdown) {
    // A background command of a script leads no process group, so setsid does not fork and $! is
    // the pid of the sleep itself.
    stand_in("setsid sleep 300 & echo $! >> pids\nexit 0\n");
    auto launcher = driver({"--job-backend", GetParam()});
    const int child = play_until_only_the_child_runs(*launcher);
    if (child == 0)
        GTEST_SKIP() << "no writable cgroup2 mount";
    ASSERT_GT(child, 0);
    EXPECT_EQ(play(*launcher)["err"], kRunningText);
    launcher->close_request();
    ASSERT_FALSE(
        launcher->wait_for([](const Json& l) { return l.contains("exit"); }, 60s).is_null());
    EXPECT_EQ(launcher->finish(), 0);
    // The sleep would last 300 s by itself, so its end here comes from the shutdown.
    EXPECT_TRUE(eventually([&] { return !alive(child); }));
}

INSTANTIATE_TEST_SUITE_P(Backends, SetsidChild, ::testing::Values("cgroup", "pgroup"));

// The v2 folder of a process's cgroup, when it is a job group.
fs::path job_group_of(int pid) {
    // The v2 line starts with "0::" and the rest is the path inside the cgroup2 mount. With a
    // mount point of /sys/fs/cgroup, "0::/kestova-job-x" becomes /sys/fs/cgroup/kestova-job-x.
    std::ifstream groups("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line, group;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0)
            group = line.substr(3);
    }
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string mount; std::getline(mountinfo, mount);) {
        std::istringstream fields(mount);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // The number of optional fields before the "-" varies, so the separator is searched for;
        // the file system type follows it, while the mount point is the fifth word in any case.
        auto dash = std::find(words.begin(), words.end(), "-");
        if (dash != words.end() && dash + 1 != words.end() && dash[1] == "cgroup2" &&
            group.find("kestova-job-") != std::string::npos)
            return fs::path(words[4] + group);
    }
    // An empty path means that the process is in no job group or that no cgroup2 mount was found.
    return {};
}

// The kernel reports "populated 1" while the group or one below it holds a live process. A missing
// file reads as empty text and so as not populated.
bool populated(const fs::path& group) {
    std::ifstream events(group / "cgroup.events");
    std::string text((std::istreambuf_iterator<char>(events)), {});
    return text.find("populated 1") != std::string::npos;
}

TEST_F(PlayThroughDriver, AJobGroupLeftByAKilledLauncherGoesAtTheNextStart) {
    stand_in("exec sleep 300\n");
    fs::path group;
    {
        // SIGKILL leaves this launcher no chance to end its game or remove the group, which is how
        // the leftover comes about.
        auto killed = driver({"--job-backend", "cgroup"});
        auto started = play(*killed);
        if (started.value("err", "").find("os error") != std::string::npos)
            GTEST_SKIP() << "no writable cgroup2 mount: " << started.dump();
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 1; }));
        group = job_group_of(pids_in(game_ / "pids")[0]);
        ASSERT_FALSE(group.empty());
        ::kill(killed->pid(), SIGKILL);
        killed->finish();
    }
    const int game = pids_in(game_ / "pids")[0];
    {
        // This start must leave the group alone, because the game in it is still running.
        auto next = driver();
        EXPECT_TRUE(fs::exists(group)) << "a game outlives its launcher";
        EXPECT_TRUE(alive(game));
    }
    ::kill(game, SIGKILL);
    // Waited for because a cgroup cannot be removed while it has live processes, and the kill
    // takes effect a little later.
    ASSERT_TRUE(eventually([&] { return !populated(group); }));
    // The check follows the start directly, with no wait: clearing up must be done by the time the
    // driver is ready.
    auto after = driver();
    EXPECT_FALSE(fs::exists(group)) << group;
}

TEST_F(PlayThroughDriver, RestartAfterTheGameEndedExecsWithOwnArguments) {
    stand_in("exit 0\n");
    auto launcher = driver();
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    // Counted before the restart, so uploads from the installation do not matter to the comparison
    // at the end.
    const std::size_t uploads = server_->request_count("/api/launcher/client-event");
    // Refused while the game runs; once it has ended the launcher restarts and says "exit".
    const auto exited = [](const Json& l) { return l.contains("exit"); };
    // Each round sends a new restart and waits for whichever comes first, its refusal or the exit
    // line. The second wait, of 0 ms, only asks whether it was the exit; after a refusal the next
    // round tries again.
    ASSERT_TRUE(eventually([&] {
        const int id = launcher->send("restart_launcher");
        const auto answered_or_exited = [&](const Json& l) {
            return exited(l) || (l.value("id", -1) == id && l.contains("err"));
        };
        return !launcher->wait_for(answered_or_exited, 60s).is_null() &&
               !launcher->wait_for(exited, 0ms).is_null();
    }));
    Json exec;
    for (const Json& line : launcher->lines())
        if (line.contains("exec"))
            exec = line;
    // The launcher must be started again with the very arguments this one was given, flags
    // included.
    EXPECT_EQ(exec["exec"]["argv"], Json(launcher->argv()));
    EXPECT_EQ(launcher->finish(), 0);
    EXPECT_EQ(server_->request_count("/api/launcher/client-event"), uploads)
        << "no diagnostics upload on the way out";
}

TEST_F(PlayThroughDriver, ElevationDeclinedFailedAndGranted) {
    stand_in("exec sleep 30\n");
    {
        // The elevation result is fixed by a flag at the start, so each of the three outcomes
        // needs a launcher of its own.
        auto launcher = driver({"--fake-elevation", "declined"});
        auto answer = play(*launcher);
        EXPECT_NE(answer.value("err", "").find("UAC"), std::string::npos) << answer.dump();
        // The diagnostics must hold the same text that the player was shown.
        EXPECT_NE(diagnostics(*launcher).find("launch_failed — " + answer.value("err", "")),
                  std::string::npos);
        // A declined start must not leave the game counted as active.
        EXPECT_EQ(launcher->call("client_health")["ok"]["activeDeployments"], 0);
        EXPECT_TRUE(launcher->wait_for_err("requires elevation — retrying through the shell", 60s));
    }
    {
        auto launcher = driver({"--fake-elevation", "failed:5"});
        // The system's error code, 5 here, has to appear in the message.
        EXPECT_NE(play(*launcher).value("err", "").find("(کد 5)"), std::string::npos);
    }
    auto launcher = driver({"--fake-elevation", "ok"});
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 1; }));
    EXPECT_NE(launcher->out().find("[launch] pid " + std::to_string(pids_in(game_ / "pids")[0]) +
                                   " started elevated"),
              std::string::npos);
    EXPECT_EQ(launcher->call("client_health")["ok"]["activeDeployments"], 1);
}

TEST_F(PlayThroughDriver, LeftoverProcessesEndTheSessionAfterTwelveHours) {
    stand_in("sleep 300 & echo $! >> pids\nexit 0\n");
    // At this rate 12 hours, 43,200 s, pass in 0.432 s, long before the child's 300 s sleep is
    // over.
    auto launcher = driver({"--clock-rate", "100000"});
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    EXPECT_TRUE(launcher->wait_for_err(
        "[launch] processes are still running 12 hours after the game was started; ending the "
        "session anyway",
        60s));
    // The child of the first play is still asleep, so acceptance shows that the session was closed
    // in spite of it.
    EXPECT_TRUE(eventually([&] { return play(*launcher).contains("ok"); }));
}

TEST_F(PlayThroughDriver, ASessionCutOffByACrashIsClosedAndSentByTheNextFlush) {
    stand_in("exec sleep 300\n");
    // Kept outside the block because the limits are checked after the crashed launcher is gone.
    Clock::time_point asked, crashed;
    {
        auto launcher = driver({"--clock-rate", "60"});
        asked = Clock::now();
        EXPECT_EQ(play(*launcher)["ok"], nullptr);
        const auto answered = fs::file_time_type::clock::now();
        // A heartbeat rewrites the record each second (60 s of the game's clock); the launcher
        // crashes once one has been written 4 s after the start.
        ASSERT_TRUE(eventually([&] {
            // The record may be missing or in the middle of a rewrite. last_write_time then gives
            // the smallest possible time, the comparison fails and the check is repeated.
            auto records = play_records(root_.path());
            std::error_code ignored;
            return records.size() == 1 && fs::last_write_time(records[0], ignored) >= answered + 4s;
        }));
        crashed = Clock::now();
        ::kill(launcher->pid(), SIGKILL);
        // The killed launcher cannot end its game, so the test does.
        for (int pid : pids_in(game_ / "pids"))
            ::kill(pid, SIGKILL);
        launcher->finish();
    }
    // Nothing was sent before the crash, so the one upload below is the next launcher's work.
    EXPECT_EQ(server_->request_count(kPlaytime), 0u);
    // This launcher runs with an offset of 3600 s. The upper limit below shows that the gap after
    // the crash must not be counted as play.
    auto next = driver({"--clock-offset", "3600"});
    // The flush answers with the number of sessions it sent.
    EXPECT_EQ(next->call("playtime_flush")["ok"], 1);
    auto sent = server_->requests_to(kPlaytime);
    ASSERT_EQ(sent.size(), 1u);
    auto seconds = parse_json(sent[0].body)->at("sessions").at(0)["seconds"].get<int>();
    // Closed at its last heartbeat: 240 s or more, less the time that heartbeat took to write.
    EXPECT_GE(seconds, 180);
    EXPECT_LE(seconds, game_seconds(60, crashed - asked) + 1);
}

// Pairs a signal with the name that the launcher is expected to print for it.
struct TerminationCase {
    int number;
    const char* name;
};

// Names the test instances after their signals, such as SIGTERM, where the default would be an
// index.
std::string signal_case_name(const ::testing::TestParamInfo<TerminationCase>& info) {
    return info.param.name;
}
// GoogleTest finds this by argument-dependent lookup and prints the name in a failure instead of
// the bytes of the struct.
void PrintTo(const TerminationCase& c, std::ostream* os) {
    *os << c.name;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Play records still in the playtime folder: a session this short is dropped when it is closed,
// so one left over was never closed.
std::size_t play_records_left(const fs::path& root) {
    std::size_t left = 0;
    // With an error code, a missing folder gives an empty range, and so a count of 0, instead of
    // an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "Kestova" / "playtime", ec)) {
        const std::string name = entry.path().filename().string();
        // A record's name is 32 characters and ".bin", 36 in all; other files in the folder are
        // not counted.
        left += name.size() == 36 && name.ends_with(".bin") ? 1 : 0;
    }
    return left;
}

// A journals folder that was never made is as good as an empty one.
bool no_journals(const fs::path& root) {
    std::error_code ec;
    const fs::path journals = root / "Kestova" / "journals";
    return !fs::exists(journals, ec) || fs::is_empty(journals, ec);
}

// A logout, `kill` or Ctrl+C: the orderly shutdown ends the game and closes its session first.
class SignalShutdown : public PlayThroughDriver,
                       public ::testing::WithParamInterface<TerminationCase> {};

TEST_P(SignalShutdown, EndsTheGameClosesItsSessionAndExitsZero) {
    stand_in("exec sleep 300\n");
    auto launcher = driver();
    ASSERT_EQ(play(*launcher)["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 1; }));
    const int game = pids_in(game_ / "pids")[0];
    // Without this, the zero after the shutdown could also mean that no record had ever been
    // written.
    ASSERT_EQ(play_records_left(root_.path()), 1u) << "the session is open";

    ASSERT_EQ(::kill(launcher->pid(), GetParam().number), 0);
    ASSERT_FALSE(
        launcher->wait_for([](const Json& l) { return l.contains("exit"); }, 60s).is_null())
        << launcher->err();
    EXPECT_EQ(launcher->finish(), 0);
    // The log must name the signal that really came, not just announce some shutdown.
    EXPECT_NE(launcher->out().find(std::string("[shutdown] ") + GetParam().name + " received\n"),
              std::string::npos)
        << launcher->out();
    // Asked once and without a wait: when the launcher has exited, the game must already be dead.
    EXPECT_FALSE(alive(game)) << "ended before the launcher";
    EXPECT_EQ(play_records_left(root_.path()), 0u);
    EXPECT_TRUE(no_journals(root_.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalShutdown,
                         ::testing::Values(TerminationCase{SIGTERM, "SIGTERM"},
                                           TerminationCase{SIGHUP, "SIGHUP"},
                                           TerminationCase{SIGINT, "SIGINT"}),
                         signal_case_name);

TEST_F(PlayThroughDriver, ASignalDuringTheShutdownStartsNoSecondOne) {
    constexpr const char* kEvents = "/api/launcher/client-event";
    // Holds the shutdown in its upload step while the second signal comes.
    server_->script(fake::ScriptedFailure::delayed(kEvents, 3s));
    stand_in("exec sleep 300\n");
    auto launcher = driver();
    ASSERT_EQ(play(*launcher)["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 1; }));

    const std::size_t earlier = server_->request_count(kEvents);  // the installer's shutdown
    ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    ASSERT_TRUE(launcher->wait_for_out("[shutdown] SIGTERM received\n", 60s)) << launcher->err();
    // One request more than before means that the first shutdown has reached its upload, where the
    // delay holds it while SIGINT is sent.
    ASSERT_TRUE(eventually([&] { return server_->request_count(kEvents) > earlier; }));
    ASSERT_EQ(::kill(launcher->pid(), SIGINT), 0);
    ASSERT_FALSE(
        launcher->wait_for([](const Json& l) { return l.contains("exit"); }, 60s).is_null());
    EXPECT_EQ(launcher->finish(), 0);
    // The second signal must not even be logged, and the exit line may appear only once.
    EXPECT_EQ(count_of(launcher->out(), " received\n"), 1u) << launcher->out();
    EXPECT_EQ(count_of(launcher->out(), "{\"exit\":0}"), 1u);
    EXPECT_EQ(server_->request_count(kEvents), earlier + 1) << "one flush";
    EXPECT_FALSE(alive(pids_in(game_ / "pids")[0]));
    EXPECT_EQ(play_records_left(root_.path()), 0u);
}

// A 40-second session (4 s at ten times speed) whose wall clock steps 12 seconds in: the
// seconds come from the monotonic clock; endedAt is the wall clock's, never behind the start.
TEST_F(PlayThroughDriver, AWallClockStepMidSessionLeavesItsSecondsAlone) {
    const fs::path step_file = root_.path() / "wall-step";
    // A session may be sent again by its launcher's shutdown and reach the server late: each
    // round reads the upload of a session it has not seen before.
    std::set<std::string> seen;
    // One step goes two days forward, 172,800 s, and the other an hour back.
    for (const std::int64_t step : {std::int64_t{2 * 86400}, std::int64_t{-3600}}) {
        SCOPED_TRACE(step);
        // The second round's launcher must start with an unstepped clock.
        fs::remove(step_file);
        // 1.2 s and 2.8 s of sleep are the 12 and 28 seconds of play before and after the step.
        // The file is written under another name and moved into place, so the launcher does not
        // read half a number.
        stand_in("sleep 1.2\necho " + std::to_string(step) + " > step.tmp && mv step.tmp '" +
                 step_file.string() + "'\nsleep 2.8\nexit 0\n");
        // Reads the machine's real clock, which the step file does not touch.
        const auto wall = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        const std::int64_t asked = wall();
        auto launcher = driver({"--clock-rate", "10", "--clock-step-file", step_file.string()});
        ASSERT_EQ(play(*launcher)["ok"], nullptr);
        Json item;
        ASSERT_TRUE(eventually([&] {
            for (const auto& request : server_->requests_to(kPlaytime)) {
                const Json body = *parse_json(request.body);
                for (const auto& session : body.at("sessions")) {
                    if (!seen.contains(session.at("sessionId").get<std::string>())) {
                        item = session;
                        return true;
                    }
                }
            }
            return false;
        }));
        const std::int64_t uploaded = wall();
        seen.insert(item.at("sessionId").get<std::string>());
        // The nominal value is 40; the room up to 70 is for slow starts and reports. A step that
        // leaked in would miss this range by thousands of seconds.
        EXPECT_GE(item["seconds"].get<std::int64_t>(), 30) << item.dump();
        EXPECT_LE(item["seconds"].get<std::int64_t>(), 70) << item.dump();
        // The sped-up play clock runs 9 x (seconds since the driver started) ahead of the wall.
        const std::int64_t ended =
            item["endedAt"].get<std::int64_t>() - std::max<std::int64_t>(step, 0);
        EXPECT_GE(ended, asked) << item.dump();
        // The slack covers the faster play clock: a round of 5 s allows 10 x 6 = 60 s past the
        // upload.
        EXPECT_LE(ended, uploaded + 10 * (uploaded - asked + 1)) << item.dump();
        EXPECT_EQ(launcher->finish(), 0);
    }
}

// A 300-second session (5 s at sixty times speed) whose wall clock steps an hour ahead, as when
// the machine wakes from sleep, with a sign-in's flush right after the step: the flush leaves
// the running game's record alone and the whole session is sent when the game ends.
TEST_F(PlayThroughDriver, AFlushAfterAWallClockStepLeavesTheRunningGamesRecord) {
    const fs::path step_file = root_.path() / "wall-step";
    stand_in("exec sleep 5\n");
    auto launcher = driver({"--clock-rate", "60", "--clock-step-file", step_file.string()});
    const auto asked = Clock::now();
    ASSERT_EQ(play(*launcher)["ok"], nullptr);
    const auto answered = Clock::now();
    // Taken from the file clock, because file times cannot be compared with the steady clock used
    // for the other two moments.
    const auto written = fs::file_time_type::clock::now();
    // A heartbeat (each second at this rate) has rewritten the record.
    ASSERT_TRUE(eventually([&] {
        auto records = play_records(root_.path());
        std::error_code ignored;
        return records.size() == 1 && fs::last_write_time(records[0], ignored) >= written + 1s;
    }));
    // The step comes while the game is still asleep, and the flush follows at once.
    put(step_file, "3600");
    EXPECT_EQ(launcher->call("playtime_flush")["ok"], 0) << "nothing ended yet";
    ASSERT_TRUE(eventually([&] {
        auto pids = pids_in(game_ / "pids");
        return !pids.empty() && !alive(pids[0]);
    }));
    const auto ended = Clock::now();
    ASSERT_TRUE(server_->wait_for_requests(kPlaytime, 1, 60s));
    const auto sent = server_->requests_to(kPlaytime);
    // A second request would mean that the session was sent in pieces.
    ASSERT_EQ(sent.size(), 1u);
    const auto seconds = parse_json(sent[0].body)->at("sessions").at(0)["seconds"].get<int>();
    const double played = game_seconds(60, ended - answered);
    std::cout << "[figure] played " << played << " s, sent " << seconds << " s\n";
    // For the nominal 300 s this asks for at least 240. A session cut off at the flush, early in
    // the five seconds, would fall short, and one with the 3600 s step added would break the upper
    // limit.
    EXPECT_GE(seconds, 0.8 * played) << "played " << played;
    EXPECT_LE(seconds, 1.2 * game_seconds(60, ended - asked)) << "played " << played;
}

// Every folder the launcher made under the data root after an install, a play, a custom game
// and the store's commands.
TEST_F(PlayThroughDriver, EveryFolderOfTheDataRootIsOwnerOnly) {
    stand_in("exit 0\n");
    const fs::path custom = root_.path() / "custom" / "Custom.exe";
    put(custom, "#!/bin/sh\nexit 0\n");
    ::chmod(custom.c_str(), 0755);
    auto launcher = driver();
    ASSERT_EQ(play(*launcher)["ok"], nullptr);
    // The first session may still be closing, so Play is repeated until it is accepted.
    ASSERT_TRUE(eventually([&] { return play(*launcher).contains("ok"); }))
        << "Play again once the first session ended";
    EXPECT_TRUE(
        launcher
            ->call(
                "custom_game_add",
                {{"id", 5}, {"title", "c"}, {"coverImage", nullptr}, {"exePath", custom.string()}})
            .contains("ok"));
    EXPECT_EQ(launcher->call("custom_game_launch", {{"id", 5}})["ok"], nullptr);
    for (const char* cmd : {"vault_stats", "playtime_flush", "client_health"})
        EXPECT_TRUE(launcher->call(cmd).contains("ok")) << cmd;
    EXPECT_TRUE(launcher->call("repair_game_files", {{"force", true}}).contains("ok"));
    EXPECT_TRUE(launcher->call("playtime_history", {{"gameId", kGame}}).contains("ok"));
    // Ended before the folders are inspected, so those made during shutdown are looked at too.
    EXPECT_EQ(launcher->finish(), 0);

    std::vector<std::string> open_folders;
    std::size_t folders = 0;
    for (const char* product : {"Kestova", "KestovaLauncher"}) {
        const fs::path top = root_.path() / product;
        ASSERT_TRUE(fs::is_directory(top)) << top;
        std::vector<fs::path> all = {top};
        // is_directory follows links, so links to folders are left out by the second test; the
        // iterator itself does not descend into them.
        for (const auto& entry : fs::recursive_directory_iterator(top))
            if (entry.is_directory() && !entry.is_symlink())
                all.push_back(entry.path());
        for (const fs::path& folder : all) {
            ++folders;
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
            // The mask takes in the set-id and sticky bits, so 0700 must match exactly. The mode
            // is printed in decimal: 0755 appears as 493.
            if ((info.st_mode & 07777) != 0700)
                open_folders.push_back(fs::relative(folder, root_.path()).string() + " " +
                                       std::to_string(info.st_mode & 07777));
        }
    }
    // Guards against a pass on a nearly empty tree, where no folder could be wrong.
    EXPECT_GE(folders, 6u) << "data folder, playtime, vault, its package, journals, launcher";
    EXPECT_TRUE(fs::is_directory(root_.path() / "Kestova" / "playtime"));
    // Compared with an empty list so that a failure names each offending folder with its mode.
    EXPECT_EQ(open_folders, std::vector<std::string>{});
}

// A Windows program ("MZ") with no wine on PATH and WINE unset: the game, a custom game and an
// install script each answer that Wine is needed.
TEST_F(PlayThroughDriver, WindowsProgramsWithoutWineAnswerThatWineIsNeeded) {
    // A second game, so the script package does not touch the patch that the fixture installed for
    // kGame.
    constexpr std::int64_t kScripted = 62;
    put(game_ / "Game.exe", "MZ\x90");
    const fs::path custom = root_.path() / "custom" / "Custom.exe";
    put(custom, "MZ\x90");
    const fs::path scripted = root_.path() / "games" / "Scripted";
    put(scripted / "Scripted.exe", "MZ\x90");
    server_->set_install_config(kScripted, fake::ready_install_config(scripted, "Scripted.exe"));
    fake::PackageSpec package_spec;
    package_spec.package_id = 9101;
    // In script mode the install has to run apply.cmd, which is what brings Wine into an
    // installation.
    package_spec.install_mode = "script";
    package_spec.install_script = "apply.cmd";
    package_spec.files = {{"main", "apply.cmd", "exit 0\r\n"}};
    fake::publish_package(*server_, kScripted, package_spec);
    const fs::path empty_bin = root_.path() / "bin";
    fs::create_directories(empty_bin);

    // The empty folder is the whole PATH, so a wine installed on the test machine cannot be found.
    auto launcher = driver({}, {"PATH=" + empty_bin.string()});
    ASSERT_TRUE(
        launcher
            ->call(
                "custom_game_add",
                {{"id", 5}, {"title", "c"}, {"coverImage", nullptr}, {"exePath", custom.string()}})
            .contains("ok"));
    // Taken before the install attempt, as the state that the rollback has to restore.
    const auto before = testing::snapshot(scripted);
    struct Case {
        const char* what;
        const char* cmd;
        Json args;
    } cases[] = {
        {"game", "prepare_and_play", {{"gameId", kGame}}},
        {"custom game", "custom_game_launch", {{"id", 5}}},
        {"install script", "install_patch", {{"gameId", kScripted}}},
    };
    // Three different commands must give the same text, so a player reads the same advice wherever
    // Wine is missing.
    for (const Case& c : cases) {
        const Json answer = launcher->call(c.cmd, c.args);
        EXPECT_EQ(answer.value("err", ""), kWineMissingText) << c.what << ": " << answer.dump();
    }
    EXPECT_EQ(testing::snapshot(scripted), before) << "the failed install is rolled back";
    EXPECT_EQ(launcher->finish(), 0);
}

}  // namespace
}  // namespace kestova
