/*
 * Runs real shell scripts through run_install_script and checks their output, exit code, time
 * limit and the processes they leave, which are looked up in /proc. ScriptRunTest repeats its
 * tests for two job kinds, with a small sh wrapper in place of the command interpreter. The plain
 * tests build their own settings to cover a missing script, an interpreter that cannot start, and
 * the Wine forms of the path. The last two hand a descriptor straight to drain_script_output.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/script.h"
#include "platform/linux/proc_stat_linux.h"
#include "platform/wine.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed by the end of that statement. This
// matters for programs written here, because Linux refuses to execute a file that is still open
// for writing.
void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all);
}

// A process that has gone has no stat file; the open fails and the answer is nullopt, not an
// error.
std::optional<platform::linux_detail::ProcStat> stat_of(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << file.rdbuf();
    if (!file)
        return std::nullopt;
    return platform::linux_detail::parse_proc_stat(text.str());
}

// Zombies (Z) and dead processes (X) have ended but can stay in /proc until they are reaped. They
// count as not running, so the result does not hang on when that happens.
bool running(int pid) {
    auto stat = stat_of(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

// Living processes whose process group is `pgid`.
int group_members(int pgid) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Names that are not numbers, such as "self", turn into 0 and are skipped.
        int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        // A process may end between the listing and this read; it is then not counted.
        auto stat = stat_of(pid);
        if (stat && stat->pgrp == pgid && stat->state != 'Z' && stat->state != 'X')
            ++count;
    }
    return count;
}

// A native stand-in for the command interpreter: "<it> /d /c <script>" runs the script with sh.
class ScriptRunTest : public ::testing::TestWithParam<platform::JobKind> {
protected:
    // Cgroup support depends on the machine, so a trivial job is started first and the test is
    // skipped if that fails. The process group kind goes ahead without a probe.
    void SetUp() override {
        if (GetParam() == platform::JobKind::CgroupOnly) {
            platform::JobSpec probe;
            probe.argv = {"true"};
            probe.kind = platform::JobKind::CgroupOnly;
            if (!platform::Job::start(probe))
                GTEST_SKIP() << "no writable cgroup2 mount here";
        }
        interpreter_ = tools_.path() / "cmd-stand-in";
        // Wrong arguments end in exit code 90, which would show up in the checks. Because of exec,
        // sh keeps the wrapper's pid, so $$ in a test script is the pid of the interpreter itself.
        write_file(interpreter_,
                   "#!/bin/sh\n"
                   "[ \"$1\" = /d ] && [ \"$2\" = /c ] || exit 90\n"
                   "exec sh \"$3\"\n",
                   true);
        settings_.interpreter = {interpreter_.string()};
        settings_.paths = ScriptPaths::Native;
        // Short enough for the test that waits it out, and a bound on the others should a run
        // hang.
        settings_.time_limit = 2s;
        settings_.job_kind = GetParam();
    }

    // Uses one fixed name, so a second call in the same test would overwrite the first script. The
    // file needs no execute permission because sh reads it as an argument.
    fs::path script(const std::string& body) {
        fs::path path = tools_.path() / "install.cmd";
        write_file(path, body);
        return path;
    }

    // Scripts lie in one folder and run in another, so a wrong working folder cannot go unnoticed.
    testing::TempFolder tools_;
    testing::TempFolder game_;
    fs::path interpreter_;
    ScriptSettings settings_;
};

TEST_P(ScriptRunTest, RunsInTheGameFolderWithBothStreamsCaptured) {
    auto run =
        run_install_script(script("pwd\necho to-stderr >&2\necho changed > game.dat\nexit 0\n"),
                           game_.path(), settings_);
    ASSERT_TRUE(run.ok()) << run.error().text();
    // Both pwd and the relative game.dat read below show that the script ran in the game folder,
    // not beside its own file.
    EXPECT_EQ(run->stdout_text, game_.path().string() + "\n");
    EXPECT_EQ(run->stderr_text, "to-stderr\n");
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_FALSE(run->timed_out);
    std::ifstream made(game_.path() / "game.dat");
    std::string content;
    std::getline(made, content);
    EXPECT_EQ(content, "changed");
}

// Output past the kept size still has to be read and thrown away. If reading stopped there, the
// script would block on a full pipe and run into the time limit instead of reaching its exit code
// 3.
TEST_P(ScriptRunTest, KeepsTheFirstBytesAndNeverBlocksOnAFullPipe) {
    // 20000 bytes on stdout and 100000 on stderr: more than a pipe holds.
    auto run = run_install_script(
        script("i=0; while [ $i -lt 2000 ]; do printf '%09d\\n' $i; i=$((i+1)); done\n"
               "head -c 100000 /dev/zero | tr '\\0' e >&2\n"
               "exit 3\n"),
        game_.path(), settings_);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->stdout_text.size(), kScriptKeptBytes);
    EXPECT_EQ(run->stdout_text.substr(0, 20), "000000000\n000000001\n");
    EXPECT_EQ(run->stdout_text.substr(8180), "000000818\n00");  // line 819 cut after two bytes
    EXPECT_EQ(run->stderr_text, std::string(kScriptKeptBytes, 'e'));
    EXPECT_EQ(run->exit_code, 3);
}

TEST_P(ScriptRunTest, TimeLimitKillsTheScriptAndEveryProcessItStarted) {
    auto started = std::chrono::steady_clock::now();
    // Three pids are printed: the script, a background sleep, and a sleep inside a background
    // subshell, which is a grandchild. The final sleep keeps the script busy until the limit.
    auto run = run_install_script(script("echo $$\n"
                                         "sleep 1000 & echo $!\n"
                                         "(sleep 1000 & echo $!; wait) &\n"
                                         "sleep 1000\n"),
                                  game_.path(), settings_);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->exit_code);
    // The lower bound shows that the limit ended the run and not an early failure.
    EXPECT_GE(took, settings_.time_limit) << "never ended before the limit";

    std::istringstream lines(run->stdout_text);
    // The script's own pid comes first because it is printed before anything is started; the other
    // two may arrive in either order.
    std::vector<int> pids;
    int pid;
    while (lines >> pid)
        pids.push_back(pid);
    ASSERT_EQ(pids.size(), 3u) << run->stdout_text;
    for (int each : pids)
        EXPECT_FALSE(running(each)) << each;
    // Taking the script's pid as the group id also covers the processes that printed none: the
    // subshell and the last sleep.
    EXPECT_EQ(group_members(pids.front()), 0);
}

// The background sleep inherits the output pipe, so end of file would not come while it lives. The
// run must still finish with the script's own exit code, before the limit, and the sleep must be
// gone afterwards.
TEST_P(ScriptRunTest, ProcessesLeftRunningDoNotHoldTheRunOpen) {
    auto run =
        run_install_script(script("sleep 1000 & echo $!\necho done\n"), game_.path(), settings_);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_FALSE(run->timed_out);
    // The conversion stops at the first newline, giving the pid on line one. The check for a
    // positive number catches output that did not start with one.
    int left = std::atoi(run->stdout_text.c_str());
    ASSERT_GT(left, 0);
    EXPECT_FALSE(running(left));
    EXPECT_NE(run->stdout_text.find("done\n"), std::string::npos);
}

TEST_P(ScriptRunTest, InvalidUtf8IsReplacedNotAnError) {
    auto run = run_install_script(script("printf 'a\\377b'\n"), game_.path(), settings_);
    ASSERT_TRUE(run.ok());
    // Octal 377 is the byte 0xFF, which cannot occur in UTF-8; it becomes U+FFFD, the bytes EF BF
    // BD. The literal is split because a following b would be read as another hex digit.
    EXPECT_EQ(run->stdout_text,
              "a\xEF\xBF\xBD"
              "b");
}

// No exit code together with timed_out false sets a killed interpreter apart from a run that
// reached the limit.
TEST_P(ScriptRunTest, SignalledInterpreterHasNoExitCode) {
    auto run = run_install_script(script("kill -9 $$\n"), game_.path(), settings_);
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->exit_code);
    EXPECT_FALSE(run->timed_out);
}

TEST_P(ScriptRunTest, SpawnedOnTheBlockingPool) {
    auto handle = spawn_install_script(script("echo pooled\n"), game_.path(), settings_);
    auto joined = handle.join();
    // The joined result wraps the run's own result, so both layers are checked before the text is
    // read.
    ASSERT_TRUE(joined.ok());
    ASSERT_TRUE(joined->ok());
    EXPECT_EQ(joined->value().stdout_text, "pooled\n");
}

INSTANTIATE_TEST_SUITE_P(BothJobPaths, ScriptRunTest,
                         ::testing::Values(platform::JobKind::CgroupOnly,
                                           platform::JobKind::ProcessGroupOnly),
                         [](const auto& info) {
                             // Gives the test names readable endings in place of the default 0 and
                             // 1.
                             return info.param == platform::JobKind::CgroupOnly ? "Cgroup"
                                                                                : "ProcessGroup";
                         });

TEST(ScriptRun, MissingScriptStartsNothing) {
    testing::TempFolder folder;
    ScriptSettings settings;
    // This path could not start either, but that would give an Io error as in the next test.
    // Getting Missing shows that the script is checked first; a folder in its place counts as
    // missing too.
    settings.interpreter = {"/nonexistent/never-run"};
    settings.paths = ScriptPaths::Native;
    for (const fs::path& script : {folder.path() / "absent.cmd", folder.path()}) {
        auto run = run_install_script(script, folder.path(), settings);
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().kind, ScriptError::Kind::Missing);
        EXPECT_EQ(run.error().text(), "the install script is missing at " + script.string());
    }
}

TEST(ScriptRun, InterpreterThatCannotStartIsAnIoError) {
    testing::TempFolder folder;
    // The script exists, so the check for it passes and the failure comes from starting the
    // interpreter. Error 2 is ENOENT.
    write_file(folder.path() / "s.cmd", "exit 0\n");
    ScriptSettings settings;
    settings.interpreter = {(folder.path() / "no-such-cmd").string()};
    settings.paths = ScriptPaths::Native;
    auto run = run_install_script(folder.path() / "s.cmd", folder.path(), settings);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, ScriptError::Kind::Io);
    EXPECT_EQ(run.error().text(), "io error: No such file or directory (os error 2)");
}

// Wine's shape of the command: "<wine> cmd /d /c <windows path>", the path from winepath beside
// the wine program, or the Z: drive form when winepath fails.
TEST(ScriptRun, WinePathsComeFromWinepath) {
    testing::TempFolder folder;
    auto wine = folder.path() / "wine";
    write_file(wine, "#!/bin/sh\nprintf '%s|' \"$@\"\n", true);
    write_file(folder.path() / "s.cmd", "exit 0\n");
    ScriptSettings settings;
    settings.interpreter = {wine.string(), "cmd"};
    settings.paths = ScriptPaths::Wine;

    // Four backslashes here are two in the script and one in what printf prints. The printed path
    // ends in CR LF, and the expected argument shows that both are stripped.
    write_file(folder.path() / "winepath",
               "#!/bin/sh\n[ \"$1\" = -w ] || exit 1\nprintf 'C:\\\\game\\\\s.cmd\\r\\n'\n", true);
    auto run = run_install_script(folder.path() / "s.cmd", folder.path(), settings);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_text, "cmd|/d|/c|C:\\game\\s.cmd|");

    // With winepath failing, the path is built from the Unix one: /tmp/a/s.cmd would become
    // Z:\tmp\a\s.cmd.
    write_file(folder.path() / "winepath", "#!/bin/sh\nexit 1\n", true);
    run = run_install_script(folder.path() / "s.cmd", folder.path(), settings);
    ASSERT_TRUE(run.ok());
    std::string z = "Z:" + (folder.path() / "s.cmd").string();
    std::replace(z.begin(), z.end(), '/', '\\');
    EXPECT_EQ(run->stdout_text, "cmd|/d|/c|" + z + "|");
}

TEST(ScriptSettingsDefaults, WineCmdWithTheFullLimit) {
    {
        // With WINE unset the result depends on the machine, so the expected program is whatever
        // find_wine returns, or plain "wine" if it finds none. The block ends this override before
        // the next one begins.
        testing::ScopedEnv wine("WINE", std::nullopt);
        auto settings = default_script_settings();
        auto found = platform::find_wine();
        EXPECT_EQ(settings.interpreter,
                  (std::vector<std::string>{found ? found->string() : "wine", "cmd"}));
        EXPECT_EQ(settings.time_limit, std::chrono::seconds(900));
        EXPECT_EQ(settings.paths, ScriptPaths::Wine);
    }
    testing::TempFolder folder;
    write_file(folder.path() / "wine64", "#!/bin/sh\n", true);
    // A WINE value naming an executable file is taken as the interpreter, even under another file
    // name.
    testing::ScopedEnv wine("WINE", (folder.path() / "wine64").string());
    EXPECT_EQ(default_script_settings().interpreter,
              (std::vector<std::string>{(folder.path() / "wine64").string(), "cmd"}));
}

}  // namespace
}  // namespace kestova

namespace kestova {
namespace {

TEST(DrainScriptOutput, NoPipeGivesEmptyText) {
    EXPECT_EQ(drain_script_output(UniqueFd()), "");
}

TEST(DrainScriptOutput, AStopEndsAReaderWhosePipeStaysOpen) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The write end stays open until the test returns, so the reader never sees end of file and
    // the stop request has to end it. The three bytes written beforehand must still be returned.
    UniqueFd write_end(ends[1]);
    ASSERT_EQ(::write(write_end.get(), "abc", 3), 3);
    std::stop_source stop;
    // The delay gives the reader time to take the bytes and start waiting, so that the stop
    // arrives during the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    EXPECT_EQ(drain_script_output(UniqueFd(ends[0]), stop.get_token()), "abc");
    // The thread refers to the local stop source, and destroying a thread that was not joined
    // would terminate the program.
    stopper.join();
}

}  // namespace
}  // namespace kestova
