#include "core/dev_flags.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace kestova {
namespace {

TEST(DevFlagsTest, ReadsEachFlagInBothFormsAndLeavesOtherArgumentsAlone) {
    if (!build::kDevelopment) {
        GTEST_SKIP() << "release builds read no flags";
    }
    StartupOptions options = default_startup_options();
    DevSeams seams;
    ASSERT_TRUE(
        apply_dev_flags({"--minimized", "--base-url", "https://127.0.0.1:9", "--ca-file=/c.pem",
                         "--script-interpreter", "/bin/sh", "--script-time-limit=30",
                         "--fault-after-writes", "4", "--network-time-limit", "1500"},
                        options, seams));
    EXPECT_EQ(options.base_url, "https://127.0.0.1:9");
    EXPECT_EQ(options.extra_ca_file, "/c.pem");
    EXPECT_EQ(seams.script_interpreter, "/bin/sh");
    EXPECT_EQ(seams.script_time_limit, std::chrono::seconds(30));
    EXPECT_EQ(seams.fault_after_writes, 4u);
    EXPECT_EQ(seams.network_time_limit, std::chrono::milliseconds(1500));
}

TEST(DevFlagsTest, RefusesAMissingOrUnusableValue) {
    if (!build::kDevelopment) {
        GTEST_SKIP() << "release builds read no flags";
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--base-url"},
                                                 {"--ca-file="},
                                                 {"--fault-after-writes", "x"},
                                                 {"--script-time-limit", "-1"},
                                                 {"--fault-after-writes=3x"}}) {
        StartupOptions options = default_startup_options();
        DevSeams seams;
        EXPECT_FALSE(apply_dev_flags(args, options, seams)) << args.front();
    }
}

}  // namespace
}  // namespace kestova
