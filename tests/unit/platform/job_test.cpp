/*
 * Starts real shell programs as jobs and checks what becomes of their processes when they are
 * counted, waited for, killed or let go. The parameterised tests run once with a cgroup and once
 * with a process group, and the cgroup run is skipped where such a job cannot start. Scripts
 * report the pids of their children through a pipe or a file, and the tests then look these up in
 * /proc, independently of the job's own answers. Changes that may take a moment are polled with
 * eventually. The sleeps of 1000 seconds outlast a test, so whatever a job spares or leaves
 * running has to be killed by the test itself.
 */
#include "platform/job.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/cgroup_linux.h"
#include "platform/linux/proc_stat_linux.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace kestova::platform {
namespace {

using namespace std::chrono_literals;
using linux_detail::parse_proc_stat;

// The end comes when the last holder of the write end is gone. A background process that inherited
// the pipe would hold it off, so tests with sleeping orphans read just the lines they need.
std::string drain(const UniqueFd& pipe) {
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = read_output(pipe, buffer, 10s);
        if (!got || got->status == ReadStatus::End)
            return text;
        text.append(buffer, got->size);
    }
}

// Gives nothing once the process has been reaped, because its stat file can no longer be opened. A
// zombie still has one, so a result does not yet mean that the process runs.
std::optional<linux_detail::ProcStat> stat_of(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << file.rdbuf();
    if (!file)
        return std::nullopt;
    return parse_proc_stat(text.str());
}

// Running means present and not a zombie.
bool running(int pid) {
    auto stat = stat_of(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

// The cgroup v2 folder of a process, when it is one of ours.
std::filesystem::path cgroup_folder_of(int pid) {
    std::ifstream groups("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line, group;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0)
            group = line.substr(3);
    }
    // An empty path for other groups keeps callers, which go on to remove the folder, away from
    // groups that are no job's. Ask while the process exists: once it is reaped there is no cgroup
    // file to read.
    if (group.find("kestova-job-") == std::string::npos)
        return {};
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::stringstream text;
    text << mountinfo.rdbuf();
    auto mount = linux_detail::cgroup2_mount_in(text.str());
    // The group begins with a slash, and the path operator / would drop the mount in front of an
    // absolute path. Joining strings keeps both: /sys/fs/cgroup and /a give /sys/fs/cgroup/a.
    return mount ? std::filesystem::path(mount->string() + group) : std::filesystem::path();
}

std::vector<int> numbers_in(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream in(text);
    int value;
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

using testing::eventually;

class JobTest : public ::testing::TestWithParam<JobKind> {
protected:
    JobSpec job_spec(std::vector<std::string> argv) {
        JobSpec job_spec;
        job_spec.argv = std::move(argv);
        job_spec.kind = GetParam();
        return job_spec;
    }

    // A failed cgroup start throws and so ends the test at once with the system's reason, as there
    // is no job to hand back.
    Job start(const JobSpec& job_spec) {
        auto job = Job::start(job_spec);
        if (!job && GetParam() == JobKind::CgroupOnly)
            throw std::runtime_error("cgroup unavailable: " + job.error().text());
        EXPECT_TRUE(job.ok()) << job.error().call << ": " << job.error().text();
        return std::move(job).value();
    }

    // Tries a real start instead of looking for a mount, since a mount that exists may still not
    // be writable. The job is a temporary that is gone before the test body begins.
    void SetUp() override {
        if (GetParam() == JobKind::CgroupOnly) {
            JobSpec probe;
            probe.argv = {"true"};
            probe.kind = JobKind::CgroupOnly;
            if (!Job::start(probe))
                GTEST_SKIP() << "no writable cgroup2 mount here";
        }
    }

    JobMechanism expected_mechanism() const {
        return GetParam() == JobKind::CgroupOnly ? JobMechanism::Cgroup
                                                 : JobMechanism::ProcessGroup;
    }
};

TEST_P(JobTest, RunsArgvInFolderWithEnvironmentAndSeparatePipes) {
    testing::TempFolder folder;
    // The arguments reach the program as they are: nothing is run through a shell.
    auto s = job_spec({"sh", "-c", "pwd; printf '%s|' \"$1\" \"$GREETING\"; echo oops >&2; exit 7",
                       "sh", "a b; $(false) *"});
    s.working_folder = folder.path();
    // This list is where GREETING comes from. printf puts a bar after each value, so an argument
    // split at its blanks would show up as extra bars in the output below.
    s.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "GREETING=salam"};
    Job job = start(s);
    EXPECT_EQ(job.mechanism(), expected_mechanism());
    UniqueFd out = job.take_stdout();
    UniqueFd err = job.take_stderr();
    EXPECT_EQ(drain(out), folder.path().string() + "\na b; $(false) *|salam|");
    EXPECT_EQ(drain(err), "oops\n");
    auto exit = job.wait_main();
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->exit_code, 7);
    EXPECT_FALSE(exit->signal);
}

TEST_P(JobTest, StandardInputIsTheNullDevice) {
    // cat returns when its input ends, which the null device reports at once. With an inherited
    // terminal the job would sit waiting and "end" would not come.
    Job job = start(job_spec({"sh", "-c", "cat; echo end"}));
    UniqueFd out = job.take_stdout();
    EXPECT_EQ(drain(out), "end\n");
    EXPECT_EQ(job.wait_main()->exit_code, 0);
}

TEST_P(JobTest, MainProcessIsInItsJobFromTheStart) {
    // The shell's first act reads its own group and cgroup.
    Job job = start(job_spec({"sh", "-c", "cat /proc/$$/stat /proc/$$/cgroup"}));
    UniqueFd out = job.take_stdout();
    std::string text = drain(out);
    // The stat line comes first and the cgroup lines follow it, which is why the v2 entry is
    // searched for with a newline in front.
    auto stat = parse_proc_stat(text.substr(0, text.find('\n')));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, job.pid());
    EXPECT_EQ(stat->pgrp, job.pid()) << "own process group";
    if (job.mechanism() == JobMechanism::Cgroup) {
        EXPECT_NE(text.find("\n0::/"), std::string::npos);
        EXPECT_NE(text.find("kestova-job-"), std::string::npos) << text;
    }
}

TEST_P(JobTest, CountsKillsAndWaitsForEveryProcess) {
    Job job = start(job_spec({"sh", "-c", "sleep 1000 & sleep 1000 & sleep 1000 & wait"}));
    // Four are the shell and its three sleeps. The count is polled because the shell may not have
    // started them all yet; after that it stays in wait and the number holds.
    ASSERT_TRUE(eventually([&] { return job.live_processes().value_or(0) == 4; }))
        << job.live_processes().value_or(0);
    auto poll = job.poll_main();
    ASSERT_TRUE(poll.ok());
    EXPECT_FALSE(*poll);
    // The fallback of value_or is the wrong answer on purpose, here true and further down 99, so a
    // call that fails cannot pass for the expected result.
    EXPECT_EQ(job.wait_all_ended(50ms).value_or(true), false);

    ASSERT_TRUE(job.kill_all().ok());
    EXPECT_EQ(job.wait_all_ended(10s).value_or(false), true);
    EXPECT_EQ(job.live_processes().value_or(99), 0u);
    auto exit = job.wait_main();
    ASSERT_TRUE(exit.ok());
    // A process ended by a signal has no exit code, so exactly one of the two fields is set.
    EXPECT_EQ(exit->signal, SIGKILL);
    EXPECT_FALSE(exit->exit_code);
}

TEST_P(JobTest, FollowsOrphansAfterTheMainProcessEnded) {
    Job job = start(job_spec({"sh", "-c", "sleep 1000 & echo $!; exit 0"}));
    UniqueFd out = job.take_stdout();
    // The orphan keeps the pipe open, so read only its pid line.
    char buffer[64];
    std::string line;
    // A read may bring less than a whole line, so the pieces are joined until the newline is
    // there.
    while (line.find('\n') == std::string::npos) {
        auto got = read_output(out, buffer, 10s);
        ASSERT_TRUE(got && got->status == ReadStatus::Data);
        line.append(buffer, got->size);
    }
    int orphan = std::stoi(line);
    EXPECT_EQ(job.wait_main()->exit_code, 0);
    // The main process has already been waited for, so the one left is the orphan. The job goes on
    // although its main process is done, and wait_all_ended must say so.
    EXPECT_EQ(job.live_processes().value_or(0), 1u);
    EXPECT_FALSE(job.wait_all_ended(100ms).value_or(true));
    EXPECT_TRUE(running(orphan));

    ASSERT_TRUE(job.kill_all().ok());
    EXPECT_TRUE(job.wait_all_ended(10s).value_or(false));
    EXPECT_FALSE(running(orphan));
    if (job.mechanism() == JobMechanism::ProcessGroup) {
        // The launcher adopted and reaped it: no zombie of ours is left behind.
        EXPECT_TRUE(eventually([&] { return !stat_of(orphan); }));
    }
}

// Reads the first pid a job's program prints (the rest of its output may stay open).
int first_pid(const UniqueFd& out) {
    char buffer[64];
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto got = read_output(out, buffer, 10s);
        // On an error, a timeout or the end of the output the result is -1. Callers must check for
        // a value above zero before using it, since kill takes -1 to mean every process it may
        // signal.
        if (!got || got->status != ReadStatus::Data)
            return -1;
        line.append(buffer, got->size);
    }
    return std::stoi(line);
}

// Zombie children of this process: orphans adopted and never reaped.
std::vector<int> own_zombies() {
    std::vector<int> zombies;
    auto stats = linux_detail::list_proc_stats();
    for (const auto& stat : stats.value_or(std::vector<linux_detail::ProcStat>{})) {
        if (stat.ppid == ::getpid() && stat.state == 'Z')
            zombies.push_back(stat.pid);
    }
    return zombies;
}

TEST_P(JobTest, FollowsProcessesThatLeaveTheGroupAndTheSession) {
    struct Shape {
        const char* what;
        const char* script;
    };
    // Both sleeps leave the main process's group and session and lose their parent, so neither a
    // signal to that group nor the parent link leads to them any more. setsid forks only if its
    // caller leads a process group; a background child of a script does not, so $! stays the pid
    // of the sleep.
    const Shape shapes[] = {
        {"a setsid child whose parent ended", "setsid sleep 1000 & echo $!; exit 0"},
        {"a daemon (two forks and setsid)", "sh -c 'setsid sleep 1000 & echo $!'; exit 0"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        Job job = start(job_spec({"sh", "-c", shape.script}));
        UniqueFd out = job.take_stdout();
        const int escaped = first_pid(out);
        ASSERT_GT(escaped, 0);
        EXPECT_EQ(job.wait_main()->exit_code, 0);
        EXPECT_TRUE(eventually([&] { return job.live_processes().value_or(0) == 1; }))
            << job.live_processes().value_or(0);
        EXPECT_FALSE(job.wait_all_ended(100ms).value_or(true));
        EXPECT_TRUE(running(escaped));

        ASSERT_TRUE(job.kill_all().ok());
        EXPECT_TRUE(job.wait_all_ended(10s).value_or(false));
        EXPECT_FALSE(running(escaped));
        EXPECT_TRUE(eventually([&] { return !stat_of(escaped); })) << "reaped, not a zombie";
    }
}

TEST_P(JobTest, ReapsOrphansThatEndByThemselves) {
    // The inner shell prints its pid and then turns into sleep through exec, so the printed pid is
    // the one that ends after 0.3 seconds. No kill comes from the job here, and the orphan must be
    // reaped all the same.
    Job job = start(job_spec({"sh", "-c", "setsid sh -c 'echo $$; exec sleep 0.3' & exit 0"}));
    UniqueFd out = job.take_stdout();
    const int orphan = first_pid(out);
    ASSERT_GT(orphan, 0);
    EXPECT_EQ(job.wait_main()->exit_code, 0);
    EXPECT_TRUE(job.wait_all_ended(10s).value_or(false));
    EXPECT_TRUE(eventually([&] { return !stat_of(orphan); })) << "no zombie left behind";
    EXPECT_EQ(job.live_processes().value_or(99), 0u);
}

TEST_P(JobTest, LettingGoLeavesNoZombieAndHoldsNoDescriptor) {
    // A descriptor another thread opened without close-on-exec while the job started.
    int held[2];
    // pipe sets no close-on-exec flag, so both ends would pass to the program, and on to the
    // orphan, unless the start closes them.
    ASSERT_EQ(::pipe(held), 0);
    auto s = job_spec({"sh", "-c", "setsid sleep 1000 & echo $!; exit 0"});
    s.on_close = OnClose::LeaveRunning;
    int escaped = 0;
    std::filesystem::path group;
    {
        Job job = start(s);
        UniqueFd out = job.take_stdout();
        escaped = first_pid(out);
        ASSERT_GT(escaped, 0);
        EXPECT_EQ(job.wait_main()->exit_code, 0);
        // Looked up while the orphan lives, as its cgroup file goes away with it. The path stays
        // empty in the process group run.
        group = cgroup_folder_of(escaped);
    }
    EXPECT_TRUE(running(escaped));
    ::close(held[1]);
    // With this process's write end closed, poll reports a hang-up on the read end at once if
    // nobody else holds the other end. A copy in the sleeping orphan would make it return 0, since
    // the timeout is 0.
    pollfd watch{held[0], POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 1) << "nothing of the job holds the write end";
    ::close(held[0]);

    // A pidfd stays bound to the process it was opened for, so the signal cannot reach a stranger
    // that was given the same number.
    UniqueFd pinned(static_cast<int>(::syscall(SYS_pidfd_open, escaped, 0)));
    ASSERT_TRUE(pinned);
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, pinned.get(), SIGKILL, nullptr, 0), 0);
    EXPECT_TRUE(eventually([&] { return !stat_of(escaped); })) << "reaped by whoever adopted it";
    EXPECT_TRUE(eventually([&] { return own_zombies().empty(); }));
    if (!group.empty()) {
        // The job object is gone, so the test removes the folder. rmdir fails on a cgroup while a
        // process is in it, hence the retries.
        EXPECT_TRUE(eventually([&] { return ::rmdir(group.c_str()) == 0; }));
    }
}

TEST_P(JobTest, ClosingKillsWhatIsLeft) {
    std::vector<int> pids;
    std::filesystem::path group;
    {
        Job job = start(job_spec({"sh", "-c", "sleep 1000 & echo $!; sleep 1000 & echo $!; wait"}));
        UniqueFd out = job.take_stdout();
        std::string text;
        char buffer[64];
        // The two echoes may arrive in one read or in several, so reading goes on until both
        // numbers are there.
        while (numbers_in(text).size() < 2) {
            auto got = read_output(out, buffer, 10s);
            ASSERT_TRUE(got && got->status == ReadStatus::Data);
            text.append(buffer, got->size);
        }
        pids = numbers_in(text);
        pids.push_back(job.pid());
        group = cgroup_folder_of(job.pid());
    }
    // Checked once, without polling: by the time the block above is left, the job's destructor
    // must have ended the shell and both sleeps.
    for (int pid : pids)
        EXPECT_FALSE(running(pid)) << pid;
    if (GetParam() == JobKind::CgroupOnly) {
        ASSERT_FALSE(group.empty());
        EXPECT_FALSE(std::filesystem::exists(group)) << "the emptied group is removed";
    }
}

TEST_P(JobTest, LeaveRunningLetsProcessesGoOn) {
    auto s = job_spec({"sh", "-c", "sleep 1000 & echo $!"});
    s.on_close = OnClose::LeaveRunning;
    int orphan = 0;
    {
        Job job = start(s);
        UniqueFd out = job.take_stdout();
        char buffer[64];
        auto got = read_output(out, buffer, 10s);
        ASSERT_TRUE(got && got->status == ReadStatus::Data);
        orphan = std::stoi(std::string(buffer, got->size));
        EXPECT_EQ(job.wait_main()->exit_code, 0);
    }
    // The shell ended inside the block and the job object is gone too, so the sleep now runs with
    // neither of them.
    EXPECT_TRUE(running(orphan));
    // The test's own clean-up: the orphan, then the group it left behind.
    auto group = cgroup_folder_of(orphan);
    ::kill(orphan, SIGKILL);
    if (!group.empty()) {
        EXPECT_TRUE(eventually([&] { return ::rmdir(group.c_str()) == 0; }));
    }
}

// The first program of a Wine prefix starts the prefix's server and the session's programs, which
// every later program shares: started in a job, they are not counted as its processes, the job's
// kill spares them and what they started, and the job ends without them.
TEST_P(JobTest, LeavesWinesSharedProcessesOut) {
    testing::TempFolder folder;
    const std::filesystem::path dir = folder.path();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A server that keeps its name while it waits, and bash under the name Wine gives its
    // services program.
    {
        // Opened for reading and writing, the fifo never comes to its end, so read blocks for
        // good. read is built into bash, so the server waits without a child that would have to be
        // counted or spared.
        std::ofstream server(dir / "wineserver");
        server << "#!/bin/bash\nexec 3<> fifo\nread -u 3\n";
    }
    std::filesystem::permissions(dir / "wineserver", std::filesystem::perms::owner_all);
    // The kernel takes a process's name from the file it runs, while exec -a changes just the
    // first argument. The copy supplies the name services.exe and the script below the Windows
    // path, and both are needed to be recognised as shared.
    std::filesystem::copy_file("/bin/bash", dir / "services.exe");
    auto spec = job_spec({"bash", "-c",
                          "setsid ./wineserver & echo $! > server\n"
                          "setsid bash -c 'exec -a \"C:\\windows\\system32\\services.exe\" "
                          "./services.exe -c \"sleep 1000 & echo \\$! > service; wait\"' &\n"
                          "echo $! > services\n"
                          "sleep 1000 & echo $! > game\n"});
    spec.working_folder = dir;
    Job job = start(spec);
    // Gives 0 while a file is missing or still empty, so the wait below goes on until all four
    // pids have been written.
    auto pid_in = [&](const char* name) {
        std::ifstream in(dir / name);
        int pid = 0;
        return in >> pid ? pid : 0;
    };
    ASSERT_TRUE(eventually([&] {
        return pid_in("server") && pid_in("services") && pid_in("service") && pid_in("game");
    }));
    // The third pid is a plain sleep with nothing of Wine in its name. It is spared because
    // services.exe started it.
    const std::vector<int> shared = {pid_in("server"), pid_in("services"), pid_in("service")};
    EXPECT_EQ(job.wait_main()->exit_code, 0);
    // The main shell has ended and the shared three are left out, so the one counted is the sleep
    // recorded in "game".
    EXPECT_TRUE(eventually([&] { return job.live_processes().value_or(0) == 1; }))
        << job.live_processes().value_or(0);

    ASSERT_TRUE(job.kill_all().ok());
    EXPECT_TRUE(job.wait_all_ended(10s).value_or(false));
    EXPECT_EQ(job.live_processes().value_or(99), 0u);
    EXPECT_FALSE(running(pid_in("game")));
    for (int pid : shared) {
        EXPECT_TRUE(running(pid)) << pid;
        EXPECT_TRUE(cgroup_folder_of(pid).empty()) << "moved out of the job's group";
    }
    // The job spared these, so nothing else would end them before the temporary folder goes.
    for (int pid : shared)
        ::kill(pid, SIGKILL);
}

TEST_P(JobTest, StartFailuresAreErrors) {
    auto missing = Job::start(job_spec({"kestova-no-such-program"}));
    ASSERT_FALSE(missing.ok());
    // The failure comes back from the start itself with the system's error number, not as a job
    // that exits with 127 the way a shell reports it.
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    auto s = job_spec({"true"});
    s.working_folder = "/nonexistent/kestova";
    auto no_folder = Job::start(s);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().code, ENOENT);
    // A missing folder and a missing program both give ENOENT, so the name of the failed call is
    // what tells them apart.
    EXPECT_NE(no_folder.error().call.find("chdir"), std::string::npos);

    testing::TempFolder folder;
    auto garbage = folder.path() / "garbage";
    {
        std::ofstream(garbage) << "\x7f"
                                  "garbage";
    }
    // With the executable bit set, the file gets as far as execve, which refuses its unknown
    // format. execvp would hand such a file to a shell; here it must stay an error.
    std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
    auto not_a_program = Job::start(job_spec({garbage.string()}));
    ASSERT_FALSE(not_a_program.ok());
    EXPECT_EQ(not_a_program.error().code, ENOEXEC);
    EXPECT_NE(not_a_program.error().call.find("execve"), std::string::npos);
}

TEST_P(JobTest, NullOutputHasNoPipes) {
    auto s = job_spec({"sh", "-c", "echo hidden"});
    s.output = Output::Null;
    Job job = start(s);
    // An empty UniqueFd is false, so a caller can tell that there is nothing to read.
    EXPECT_FALSE(job.take_stdout());
    EXPECT_FALSE(job.take_stderr());
    EXPECT_EQ(job.wait_main()->exit_code, 0);
}

TEST_P(JobTest, WaitAndKillFromTwoThreads) {
    Job job = start(job_spec({"sleep", "1000"}));
    std::optional<ProcessExit> seen;
    // Written by the watcher while this thread polls it, so it has to be atomic.
    std::atomic<pid_t> watcher_id{0};
    std::thread watcher([&] {
        watcher_id = ::gettid();
        auto exit = job.wait_main();
        if (exit)
            seen = *exit;
    });
    // The kill comes while the watcher sleeps in its wait.
    EXPECT_TRUE(eventually([&] {
        // Each thread has its own stat file under task; the one of the process would show the main
        // thread. An id of 0 means the watcher has not stored its own yet.
        std::ifstream file("/proc/self/task/" + std::to_string(watcher_id) + "/stat");
        std::stringstream text;
        text << file.rdbuf();
        auto stat = parse_proc_stat(text.str());
        return watcher_id != 0 && stat && stat->state == 'S';
    }));
    ASSERT_TRUE(job.kill_all().ok());
    watcher.join();
    // seen is a plain optional written by the watcher, and reading it is sound because join has
    // come first.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->signal, SIGKILL);
}

// JobKind::Auto is not among the values, since expected_mechanism could not say which of the two
// it would pick on a given host.
INSTANTIATE_TEST_SUITE_P(BothPaths, JobTest,
                         ::testing::Values(JobKind::CgroupOnly, JobKind::ProcessGroupOnly),
                         [](const auto& info) {
                             return info.param == JobKind::CgroupOnly ? "Cgroup" : "ProcessGroup";
                         });

TEST(JobAuto, PrefersCgroupWhenWritable) {
    JobSpec probe;
    probe.argv = {"true"};
    probe.kind = JobKind::CgroupOnly;
    // Finds out what this host allows, so that the expectation below fits hosts with and without a
    // writable cgroup. This job is destroyed before the second one starts.
    bool cgroup = Job::start(probe).ok();
    probe.kind = JobKind::Auto;
    auto job = Job::start(probe);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->mechanism(), cgroup ? JobMechanism::Cgroup : JobMechanism::ProcessGroup);
}

}  // namespace
}  // namespace kestova::platform
