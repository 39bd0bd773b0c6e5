/*
 * Feeds literal text and hand-built process lists to the parsers and rules that the Linux job code
 * rests on, and compares the answers with fixed values. Mount tables, cgroup lists and stat lines
 * come in as strings, so these cases need no cgroup mount and no child process. The lookup of a
 * program by name is the exception: it needs real files in a temporary folder, because the
 * executable bit decides the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/job.h"
#include "platform/linux/cgroup_linux.h"
#include "platform/linux/proc_stat_linux.h"
#include "platform/linux/wine_shared_linux.h"
#include "support/temp_folder.h"

namespace kestova::platform::linux_detail {
namespace {

TEST(Cgroup2Mount, FoundInMountinfoWhereverItIs) {
    // On a host with both cgroup versions the v2 mount sits below the v1 tree. The type after the
    // lone dash decides, not the path: the first two lines are tmpfs and cgroup, so the third
    // gives the answer.
    const char* hybrid =
        "25 1 0:23 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
        "26 25 0:24 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(cgroup2_mount_in(hybrid), "/sys/fs/cgroup/unified");
    EXPECT_EQ(cgroup2_mount_in("30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"),
              "/sys/fs/cgroup");
    // Blanks separate the fields of mountinfo, so the kernel writes a blank inside a path as \040
    // and the result must have it decoded. The source is "none" here, so a match cannot rest on
    // that field.
    EXPECT_EQ(cgroup2_mount_in("30 1 0:26 / /mnt/my\\040groups rw - cgroup2 none rw"),
              "/mnt/my groups");
    EXPECT_FALSE(cgroup2_mount_in("26 25 0:24 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw\n"));
    EXPECT_FALSE(cgroup2_mount_in(""));
}

TEST(Cgroup2Mount, OwnGroupFolderJoinsTheV2Path) {
    EXPECT_EQ(own_group_folder("/sys/fs/cgroup/unified", "1:cpu:/a\n0::/\n"),
              "/sys/fs/cgroup/unified");
    EXPECT_EQ(own_group_folder("/sys/fs/cgroup", "0::/user.slice/app.scope\n"),
              "/sys/fs/cgroup/user.slice/app.scope");
    // The kernel shows a path beginning with /.. for a group outside the reader's cgroup
    // namespace. Joined as it is, it would climb out of the mount, so the mount itself is the
    // answer, as it is when no 0:: line exists.
    EXPECT_EQ(own_group_folder("/sys/fs/cgroup", "0::/../outside\n"), "/sys/fs/cgroup");
    EXPECT_EQ(own_group_folder("/sys/fs/cgroup", "4:memory:/x\n"), "/sys/fs/cgroup");
}

TEST(ProcStat, ParsesNamesWithParenthesesAndBlanks) {
    // The name ends at the last closing parenthesis of the line, not the first. The state is
    // therefore the S behind it and not the Z inside the name.
    auto stat = parse_proc_stat("1234 (evil) Z 1 (x)) S 77 88 99 0 -1");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 1234);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 77);
    EXPECT_EQ(stat->pgrp, 88);
    EXPECT_EQ(stat->name, "evil) Z 1 (x)");
    EXPECT_FALSE(parse_proc_stat("garbage"));
    EXPECT_FALSE(parse_proc_stat("12 (sh) S x 3"));
}

TEST(ProcStat, ReadsTheStartTime) {
    // The start time is field 22, counted from the pid as field 1. In the broken line below, the
    // word "later" stands in that field and the whole parse fails.
    auto stat = parse_proc_stat(
        "77 (sleep) S 1 77 77 0 -1 4194304 95 0 0 0 0 0 0 0 20 0 1 0 123456789 2215936 128 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->start_time, 123456789u);
    EXPECT_EQ(stat->pgrp, 77);
    EXPECT_FALSE(parse_proc_stat("77 (x) S 1 77 77 0 -1 1 2 3 4 5 6 7 8 9 10 11 12 13 later 1"));
}

TEST(LivingDescendants, CountsTheTreeBelowARootWithoutZombies) {
    // Each entry gets its own pid as its process group, so a count can come from the parent links
    // alone.
    auto stat = [](pid_t pid, char state, pid_t ppid) { return ProcStat{pid, state, ppid, pid}; };
    struct Case {
        const char* what;
        std::vector<ProcStat> stats;
        std::size_t expected;
    };
    // The root is pid 10 throughout and is not counted itself: in the first case 11 and 13 are its
    // children and 12 its grandchild, which makes 3. Pids 40 and 41 name each other as parent, so
    // a walk up the links has to end even in a ring. In the last case 10 is missing from the list
    // and its child still counts.
    const Case cases[] = {
        {"children and grandchildren",
         {stat(1, 'S', 0), stat(10, 'S', 1), stat(11, 'R', 10), stat(12, 'S', 11),
          stat(13, 'S', 10)},
         3},
        {"zombies do not count", {stat(10, 'S', 1), stat(11, 'Z', 10), stat(12, 'X', 10)}, 0},
        {"another tree", {stat(10, 'S', 1), stat(20, 'S', 1), stat(21, 'S', 20)}, 0},
        {"a parent that is gone", {stat(10, 'S', 1), stat(31, 'S', 30)}, 0},
        {"links read while pids were reused",
         {stat(10, 'S', 1), stat(40, 'S', 41), stat(41, 'S', 40)},
         0},
        {"no root", {stat(11, 'S', 10)}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(living_descendants(c.stats, 10), c.expected) << c.what;
}

// A spared process is not counted, nor anything below it, however deep.
TEST(LivingDescendants, LeavesOutWhatASparedProcessStarted) {
    auto stat = [](pid_t pid, pid_t ppid, const char* name) {
        return ProcStat{pid, 'S', ppid, pid, name};
    };
    const std::vector<ProcStat> stats = {stat(11, 10, "game"),   stat(12, 10, "wineserver"),
                                         stat(13, 12, "child"),  stat(14, 13, "grandchild"),
                                         stat(15, 11, "helper"), stat(20, 1, "wineserver")};
    auto spared = [](const ProcStat& s) { return s.name == "wineserver"; };
    // 11 and 15 remain, since 12 is spared and takes 13 and 14 with it. Pid 20 hangs below pid 1
    // and is outside the tree with or without the filter.
    EXPECT_EQ(living_descendants(stats, 10, spared), 2u);
    EXPECT_EQ(living_descendants(stats, 10), 5u);
}

TEST(WineShared, TheServerAndTheSessionsOwnProgramsOnly) {
    using namespace std::string_literals;
    // Each argument ends with a null byte, as in /proc/PID/cmdline. The s suffix keeps those
    // bytes; a plain C string would end at the first one and lose the /desktop argument that
    // decides the explorer cases.
    struct Case {
        const char* name;
        std::string cmdline;
        bool shared;
    } cases[] = {
        {"wineserver64", "/usr/lib/wine/wineserver64\0-p0\0"s, true},
        {"wineserver", "/bin/bash\0/opt/wine/wineserver\0"s, true},
        {"services.exe", "C:\\windows\\system32\\services.exe\0"s, true},
        {"winedevice.exe", "c:\\WINDOWS\\System32\\winedevice.exe\0"s, true},
        {"plugplay.exe", "C:\\windows\\system32\\plugplay.exe\0"s, true},
        {"svchost.exe", "C:\\windows\\system32\\svchost.exe\0-k\0LocalService\0"s, true},
        {"rpcss.exe", "C:\\windows\\system32\\rpcss.exe\0"s, true},
        {"explorer.exe", "C:\\windows\\system32\\explorer.exe\0/desktop\0"s, true},
        {"explorer.exe", "C:\\windows\\system32\\explorer.exe\0/desktop=shell,800x600\0"s, true},
        // Explorer as a file manager, and programs of a game that carry Wine's names.
        {"explorer.exe", "C:\\windows\\system32\\explorer.exe\0C:\\Games\0"s, false},
        {"explorer.exe", "C:\\windows\\system32\\explorer.exe\0/desktopx\0"s, false},
        {"services.exe", "C:\\Games\\services.exe\0"s, false},
        {"services.exe", "C:\\windows\\system32\\services.exe.bak\0"s, false},
        {"services.exe", ""s, false},
        {"Game.exe", "C:\\windows\\system32\\Game.exe\0"s, false},
        {"conhost.exe", "C:\\windows\\system32\\conhost.exe\0"s, false},
        {"wine64", "/usr/lib/wine/wine64\0Game.exe\0"s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_wine_shared(c.name, c.cmdline), c.shared) << c.name << " " << c.cmdline;
}

TEST(JobGroupNames, TellTheCreatorAndTheCloseRule) {
    JobGroupName name{4026531836, 4242, 987654, 3, OnClose::LeaveRunning};
    // The text has another order than the struct: pid, serial, start time, namespace, close rule.
    const std::string text = format_job_group_name(name);
    EXPECT_EQ(text, "kestova-job-4242-3-987654-4026531836-leave");
    auto parsed = parse_job_group_name(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid_namespace, name.pid_namespace);
    EXPECT_EQ(parsed->pid, name.pid);
    EXPECT_EQ(parsed->start_time, name.start_time);
    EXPECT_EQ(parsed->serial, name.serial);
    EXPECT_EQ(parsed->on_close, OnClose::LeaveRunning);
    EXPECT_EQ(parse_job_group_name("kestova-job-1-2-3-4-kill")->on_close, OnClose::KillAll);
    // The short form has a pid and one more number. Its unknown namespace reads as 0, and its
    // missing close rule as the one that kills nothing.
    auto older = parse_job_group_name("kestova-job-4242-1");
    ASSERT_TRUE(older) << "an older launcher's name";
    EXPECT_EQ(older->pid, 4242);
    EXPECT_EQ(older->pid_namespace, 0u);
    EXPECT_EQ(older->on_close, OnClose::LeaveRunning) << "never killed";
    // Refused are names with too few or too many fields, a pid or namespace of 0, an empty pid, an
    // unknown close rule and a foreign prefix. A namespace of 0 is what the short form reports, so
    // the long form may not carry it.
    for (const char* other :
         {"kestova-job-4242", "kestova-job-1-2-3-0-kill", "kestova-job-1-2-3",
          "kestova-job-1-2-3-4-stay", "kestova-job-0-2-3-4-kill", "kestova-job-1-2-3-4-kill-x",
          "kestova-job--2-3-4-kill", "launcher", "app-kestova-1.scope"})
        EXPECT_FALSE(parse_job_group_name(other)) << other;
}

TEST(FindProgram, SearchesPathForBareNamesOnly) {
    testing::TempFolder folder;
    auto tool = folder.path() / "tool";
    { std::ofstream(tool) << "#!/bin/sh\n"; }
    auto plain = folder.path() / "plain";
    { std::ofstream(plain) << "data"; }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // A folder that does not exist and an empty entry stand before the right one, and the search
    // has to get past both.
    std::string path = "/nonexistent::" + folder.path().string();
    EXPECT_EQ(find_program("tool", path), tool);
    EXPECT_FALSE(find_program("plain", path)) << "not executable";
    EXPECT_FALSE(find_program("tool", "")) << "an empty entry is not the current folder";
    // A name with a slash comes back unchanged, although no such file was made: PATH plays no part
    // in it.
    EXPECT_EQ(find_program("./x/y", path), "./x/y");
    EXPECT_FALSE(find_program("", path));
}

}  // namespace
}  // namespace kestova::platform::linux_detail
