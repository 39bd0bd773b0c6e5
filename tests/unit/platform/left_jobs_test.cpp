/*
 * Builds a folder of job groups as earlier launchers could have left them, runs one sweep over it
 * and checks which groups and processes survive. The name of a group alone tells the sweep who
 * made it and whether its processes may be killed, so the cases differ in pid, start time,
 * namespace and close rule. Real sleeping processes are moved into three of the groups before the
 * sweep, and those that survive are killed afterwards. The test works below its own cgroup and is
 * skipped where that is not writable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/linux/cgroup_linux.h"
#include "platform/linux/proc_stat_linux.h"
#include "platform/process.h"
#include "test_cgroups.h"

namespace kestova::platform::linux_detail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Process sleeper() {
    JobSpec spec;
    spec.argv = {"/bin/sleep", "300"};
    spec.output = Output::Null;
    auto started = Process::start(spec);
    EXPECT_TRUE(started.ok());
    return std::move(started).value();
}

// A launcher that has ended: its pid is gone.
JobGroupName gone_launcher(OnClose on_close) {
    JobSpec spec;
    spec.argv = {"/bin/true"};
    spec.output = Output::Null;
    auto ended = Process::start(spec);
    EXPECT_TRUE(ended.ok());
    JobGroupName name = own_job_group_name(on_close);
    name.pid = ended->pid();
    // No later process has this start time, so the name stays that of an ended launcher even if
    // its pid is given out again before the sweep.
    name.start_time = 1;
    // Until it is waited for, the ended program is a zombie and its pid still shows in /proc.
    ended->wait();
    return name;
}

class LeftJobGroups : public ::testing::Test {
protected:
    void SetUp() override {
        auto own = own_cgroup_folder();
        if (!own || !group_writable(*own))
            GTEST_SKIP() << "no writable cgroup2 mount here";
        // The pid in the name keeps test programs that run side by side out of each other's
        // folder.
        folder_ = *own / ("kestova-left-" + std::to_string(::getpid()));
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, and then there is no folder to remove.
        if (!folder_.empty())
            testing::remove_groups(folder_);
    }

    fs::path group(const JobGroupName& name, std::uint64_t serial) {
        JobGroupName named = name;
        named.serial = serial;
        auto made = folder_ / format_job_group_name(named);
        EXPECT_EQ(::mkdir(made.c_str(), 0755), 0) << made;
        return made;
    }
    static void move_into(const fs::path& group, const Process& process) {
        // Writing a pid to cgroup.procs moves that process into the group.
        std::ofstream(group / "cgroup.procs") << process.pid() << std::flush;
    }

    fs::path folder_;
};

TEST_F(LeftJobGroups, OnlyGroupsOfEndedLaunchersGoAndGamesRunOn) {
    const JobGroupName killed = gone_launcher(OnClose::KillAll);
    const JobGroupName left_game = gone_launcher(OnClose::LeaveRunning);
    JobGroupName reused = own_job_group_name(OnClose::KillAll);
    reused.start_time += 1;  // this pid, but another process's start
    // The same ended pid, but counted in another pid namespace: from here nobody can tell whether
    // that launcher still runs, so its group must stay.
    JobGroupName elsewhere = killed;
    elsewhere.pid_namespace += 1;

    const fs::path empty = group(killed, 1);
    const fs::path script = group(killed, 2);
    const fs::path nested = group(killed, 3);
    // rmdir refuses a cgroup that has a child group, so the sweep has to take the inner one first.
    ASSERT_EQ(::mkdir((nested / "inner").c_str(), 0755), 0);
    const fs::path game = group(left_game, 4);
    const fs::path ended_game = group(left_game, 5);
    const fs::path pid_reused = group(reused, 6);
    const fs::path live = group(own_job_group_name(OnClose::KillAll), 7);
    const fs::path other_namespace = group(elsewhere, 8);
    const fs::path foreign = folder_ / "kestova-job-somebody-else";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    auto older = [&](pid_t pid, int serial) {
        auto made = folder_ / ("kestova-job-" + std::to_string(pid) + "-" + std::to_string(serial));
        EXPECT_EQ(::mkdir(made.c_str(), 0755), 0);
        return made;
    };
    const fs::path older_ended = older(killed.pid, 9);
    const fs::path older_running = older(killed.pid, 10);
    const fs::path older_live = older(::getpid(), 11);

    Process in_script = sleeper();
    move_into(script, in_script);
    Process in_game = sleeper();
    move_into(game, in_game);
    Process in_older = sleeper();
    move_into(older_running, in_older);

    LeftGroups left = remove_left_job_groups(folder_);
    // Removed are groups 1, 2, 3, 5, 6 and 9. Running are 4 and 10, which still hold a sleeper;
    // the other kept groups, 7, 8, 11 and the foreign one, count in neither number.
    EXPECT_EQ(left.removed, 6u);
    EXPECT_EQ(left.running, 2u);
    for (const auto& gone : {empty, script, nested, ended_game, pid_reused, older_ended})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const auto& kept : {game, live, other_namespace, foreign, older_running, older_live})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // Left alone it would sleep for 300 seconds, so an end within 5 shows that the sweep killed
    // it.
    EXPECT_TRUE(in_script.wait_for(5s)) << "a script dies with its job";
    EXPECT_FALSE(in_game.wait_for(0ms)) << "a game outlives its launcher";
    EXPECT_FALSE(in_older.wait_for(0ms)) << "what an older launcher left is not known to die";

    // A cgroup cannot be removed while a process is in it, so both sleepers have to be gone before
    // TearDown clears the folder.
    for (Process* running : {&in_game, &in_older}) {
        ASSERT_TRUE(running->kill().ok());
        running->wait();
    }
    in_script.wait();
}

}  // namespace
}  // namespace kestova::platform::linux_detail
