/*
 * Checks how command-line flags and environment variables fill StartupOptions and DevSeams in a
 * development build; in other builds the tests skip. apply_dev_flags returns false for a missing
 * or unusable value. apply_dev_environment reads through a lookup function, so the tests leave the
 * real process environment alone. Both write into the same two objects, and the environment is
 * applied first so that a flag given later replaces its value.
 */
#include "core/dev_flags.h"

#include <gtest/gtest.h>

#include <map>

#include "build_config.h"

namespace kestova {
namespace {

TEST(DevFlagsTest, ReadsEachFlagInBothFormsAndLeavesOtherArgumentsAlone) {
    if (!build::kDevelopment) {
        GTEST_SKIP() << "release builds read no flags";
    }
    StartupOptions options = default_startup_options();
    DevSeams seams;
    // Mixes the form with a separate value and the form with an equals sign. --minimized is not
    // read here, but must not make the call fail either.
    ASSERT_TRUE(apply_dev_flags({"--minimized",
                                 "--base-url",
                                 "https://127.0.0.1:9",
                                 "--ca-file=/c.pem",
                                 "--script-interpreter",
                                 "/bin/sh",
                                 "--script-time-limit=30",
                                 "--fault-after-writes",
                                 "4",
                                 "--job-backend",
                                 "pgroup",
                                 "--fake-elevation=failed:1223",
                                 "--clock-offset",
                                 "-60",
                                 "--clock-rate",
                                 "2.5",
                                 "--clock-step-file=/tmp/step",
                                 "--network-time-limit",
                                 "1500",
                                 "--startup-report-error=cannot read"},
                                options, seams));
    EXPECT_EQ(options.base_url, "https://127.0.0.1:9");
    EXPECT_EQ(options.extra_ca_file, "/c.pem");
    EXPECT_EQ(seams.script_interpreter, "/bin/sh");
    // Script time is given in seconds and network time in milliseconds, so 30 means 30 s and 1500
    // means 1.5 s.
    EXPECT_EQ(seams.script_time_limit, std::chrono::seconds(30));
    EXPECT_EQ(seams.fault_after_writes, 4u);
    EXPECT_EQ(seams.network_time_limit, std::chrono::milliseconds(1500));
    EXPECT_EQ(seams.job_backend, "pgroup");
    EXPECT_EQ(seams.fake_elevation, "failed:1223");
    // The separate value starts with a dash and must still be taken as the value, not as another
    // flag.
    EXPECT_EQ(seams.clock_offset_seconds, -60);
    // 2.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(seams.clock_rate, 2.5);
    EXPECT_EQ(seams.clock_step_file, "/tmp/step");
    EXPECT_EQ(seams.startup_report_error, "cannot read");
}

TEST(DevFlagsTest, RefusesAMissingOrUnusableValue) {
    if (!build::kDevelopment) {
        GTEST_SKIP() << "release builds read no flags";
    }
    // The first list has no value and the second an empty one. Numbers must parse to their end, so
    // 3x is not read as 3 nor 1h as 1. Values that parse can still be out of range, such as a time
    // limit of -1 or a clock rate of 0, and the texts must have a known form: failed: needs
    // something after its colon.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--base-url"},
                                                 {"--ca-file="},
                                                 {"--fault-after-writes", "x"},
                                                 {"--script-time-limit", "-1"},
                                                 {"--fault-after-writes=3x"},
                                                 {"--job-backend", "systemd"},
                                                 {"--fake-elevation", "failed:"},
                                                 {"--fake-elevation", "yes"},
                                                 {"--clock-offset", "1h"},
                                                 {"--clock-rate", "0"}}) {
        // Made anew for each list, so nothing set by one list can affect the next.
        StartupOptions options = default_startup_options();
        DevSeams seams;
        EXPECT_FALSE(apply_dev_flags(args, options, seams)) << args.front();
    }
}

TEST(DevFlagsTest, EnvironmentGivesTheServerAndTheUpdaterAndAFlagWins) {
    if (!build::kDevelopment) {
        GTEST_SKIP() << "release builds read no seams";
    }
    const std::map<std::string, std::string> environment = {
        {"KESTOVA_BASE_URL", "https://127.0.0.1:7"},
        {"KESTOVA_CA_FILE", "/env.pem"},
        {"KESTOVA_UPDATE_ENDPOINT", "https://127.0.0.1:7/api/launcher/update/check"},
        {"KESTOVA_UPDATE_PUBKEY", "RWQenv"},
    };
    // A name that is not in the map gives no value, which differs from the empty text used at the
    // end of this test.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    };
    StartupOptions options = default_startup_options();
    DevSeams seams;
    apply_dev_environment(lookup, options, seams);
    EXPECT_EQ(options.base_url, "https://127.0.0.1:7");
    EXPECT_EQ(options.extra_ca_file, "/env.pem");
    EXPECT_EQ(seams.update_endpoint, "https://127.0.0.1:7/api/launcher/update/check");
    EXPECT_EQ(seams.update_pubkey, "RWQenv");
    // Applied to the objects the environment has already filled. Only the base URL and the public
    // key are given as flags, so the CA file and the endpoint must keep their environment values.
    ASSERT_TRUE(apply_dev_flags({"--base-url=https://127.0.0.1:9", "--update-pubkey", "RWQflag"},
                                options, seams));
    EXPECT_EQ(options.base_url, "https://127.0.0.1:9");
    EXPECT_EQ(options.extra_ca_file, "/env.pem");
    EXPECT_EQ(seams.update_endpoint, "https://127.0.0.1:7/api/launcher/update/check");
    EXPECT_EQ(seams.update_pubkey, "RWQflag");

    StartupOptions untouched = default_startup_options();
    DevSeams untouched_seams;
    // Here each variable is set but empty, which must count as not set: the base URL keeps its
    // default and the optional fields stay without a value instead of holding an empty string.
    apply_dev_environment([](const char*) { return std::optional<std::string>(""); }, untouched,
                          untouched_seams);
    EXPECT_EQ(untouched.base_url, default_startup_options().base_url);
    EXPECT_FALSE(untouched.extra_ca_file);
    EXPECT_FALSE(untouched_seams.update_endpoint);
    EXPECT_FALSE(untouched_seams.update_pubkey);
}

}  // namespace
}  // namespace kestova
