#include <gtest/gtest.h>

#include <fstream>

#include "platform/job.h"
#include "platform/linux/cgroup_linux.h"
#include "platform/linux/process_group_linux.h"
#include "support/temp_folder.h"

namespace kestova::platform::linux_detail {
namespace {

TEST(Cgroup2Mount, FoundInMountinfoWhereverItIs) {
    const char* hybrid =
        "25 1 0:23 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
        "26 25 0:24 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(cgroup2_mount_in(hybrid), "/sys/fs/cgroup/unified");
    EXPECT_EQ(cgroup2_mount_in("30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"),
              "/sys/fs/cgroup");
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
    EXPECT_EQ(own_group_folder("/sys/fs/cgroup", "0::/../outside\n"), "/sys/fs/cgroup");
    EXPECT_EQ(own_group_folder("/sys/fs/cgroup", "4:memory:/x\n"), "/sys/fs/cgroup");
}

TEST(ProcStat, ParsesNamesWithParenthesesAndBlanks) {
    auto stat = parse_proc_stat("1234 (evil) Z 1 (x)) S 77 88 99 0 -1");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 1234);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 77);
    EXPECT_EQ(stat->pgrp, 88);
    EXPECT_FALSE(parse_proc_stat("garbage"));
    EXPECT_FALSE(parse_proc_stat("12 (sh) S x 3"));
}

TEST(FindProgram, SearchesPathForBareNamesOnly) {
    testing::TempFolder folder;
    auto tool = folder.path() / "tool";
    { std::ofstream(tool) << "#!/bin/sh\n"; }
    auto plain = folder.path() / "plain";
    { std::ofstream(plain) << "data"; }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    std::string path = "/nonexistent::" + folder.path().string();
    EXPECT_EQ(find_program("tool", path), tool);
    EXPECT_FALSE(find_program("plain", path)) << "not executable";
    EXPECT_FALSE(find_program("tool", "")) << "an empty entry is not the current folder";
    EXPECT_EQ(find_program("./x/y", path), "./x/y");
    EXPECT_FALSE(find_program("", path));
}

}  // namespace
}  // namespace kestova::platform::linux_detail
