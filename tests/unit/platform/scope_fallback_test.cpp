#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/cgroup_linux.h"
#include "private_bus.h"
#include "support/temp_folder.h"
#include "test_cgroups.h"

namespace kestova::platform::linux_detail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Case {
    const char* manager;  // the stand-in's mode; empty: no bus at all
    // Handed to the probe as its second argument: "auto" permits the process group fallback,
    // "cgroup" does not.
    const char* kind;
    const char* mechanism;  // empty: the start fails
};

// A launcher whose own cgroup is not writable asks the user's service manager for a delegated
// scope and uses it; whatever else happens, its job is a process group that is followed as
// usual. The probe starts out in a group it may not write to.
class JobFromAReadOnlyCgroup : public ::testing::TestWithParam<Case> {
protected:
    // A skip here also skips the test body, but TearDown still runs.
    void SetUp() override {
        auto own = own_cgroup_folder();
        if (::geteuid() != 0 || !own || !group_writable(*own))
            GTEST_SKIP() << "needs root and a writable cgroup2 mount";
        // The pid separates parallel test processes and the serial separates cases within one
        // process, so mkdir never meets a group left by a neighbour.
        static std::atomic<int> serial{0};
        parent_ =
            *own / ("kestova-probe-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        start_ = parent_ / "start";
        ASSERT_EQ(::mkdir(parent_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(start_.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(start_.c_str(), 0555), 0);
        std::ifstream mountinfo("/proc/self/mountinfo");
        std::string text((std::istreambuf_iterator<char>(mountinfo)), {});
        mount_ = cgroup2_mount_in(text).value_or("").string();
    }
    void TearDown() override {
        // parent_ is still empty when SetUp skipped, and then there is nothing to remove.
        if (!parent_.empty())
            testing::remove_groups(parent_);
    }
    // A folder as /proc/<pid>/cgroup names it.
    std::string relative(const fs::path& folder) const {
        // Cuts off the mount point: with the mount at /sys/fs/cgroup, /sys/fs/cgroup/t/start
        // becomes /t/start. The folder must lie below the mount.
        return folder.string().substr(mount_.size());
    }

    fs::path parent_, start_;
    std::string mount_;
    testing::TempFolder folder_;
};

// Locals are destroyed in reverse order, so the probe ends before the environment is restored, and
// the manager before the bus it is connected to.
TEST_P(JobFromAReadOnlyCgroup, UsesTheDelegatedScopeOrAProcessGroup) {
    std::optional<testing::PrivateBus> bus;
    std::optional<testing::FakeSystemd> manager;
    std::optional<testing::ScopedEnv> no_bus;
    if (*GetParam().manager) {
        bus.emplace();
        if (!bus->ready())
            GTEST_SKIP() << "dbus-daemon is not installed";
        manager.emplace(GetParam().manager, folder_.path() / "calls", parent_.string());
        ASSERT_TRUE(manager->ready());
    } else {
        no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    }
    // Without this the runtime folder's socket could lead the probe to the real user bus in the
    // case that has none.
    testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    testing::Child probe({KESTOVA_JOB_PROBE, start_.string(), GetParam().kind});
    // Taken now because wait() resets the child's pid to -1, and the scope name checked below
    // contains it.
    const pid_t probe_pid = probe.pid();
    auto line = probe.read_line(60s);
    ASSERT_TRUE(line);
    EXPECT_EQ(probe.wait(), 0);
    auto report = parse_json(*line);
    ASSERT_TRUE(report.ok()) << *line;
    const std::string scope =
        relative(parent_) + "/app-kestova-" + std::to_string(probe_pid) + ".scope";
    if (manager) {
        auto calls = manager->calls();
        // Two calls are expected in every mode with a manager, even those that refuse or stay
        // silent: the fallback comes after asking, not instead of it.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1]["name"], "app-kestova-" + std::to_string(probe_pid) + ".scope");
        EXPECT_EQ(calls[1]["properties"]["PIDs"], Json::array({probe_pid})) << "the launcher";
    }

    // Only the case that insists on "cgroup" gets here; a refused scope is then an error and not a
    // process group.
    if (!*GetParam().mechanism) {
        EXPECT_TRUE(report->contains("error")) << *line;
        return;
    }
    EXPECT_EQ((*report)["mechanism"], GetParam().mechanism) << *line;
    EXPECT_EQ((*report)["exit"], 3) << "the program ran and its end was read";
    EXPECT_EQ((*report)["all_ended"], true);
    // The launcher sits in a subgroup of its own next to the job groups, since cgroup2 restricts
    // processes in a group that hands controllers to its children. rfind with position 0 is a test
    // for the prefix.
    if (std::string(GetParam().mechanism) == "cgroup") {
        EXPECT_EQ((*report)["own_cgroup"], scope + "/launcher") << "no process beside the jobs";
        EXPECT_EQ((*report)["job_cgroup"].get<std::string>().rfind(scope + "/kestova-job-", 0), 0u)
            << *line;
    } else {
        EXPECT_EQ((*report)["own_cgroup"], relative(start_)) << "nothing moved";
    }
}

// "done" reports success without a usable scope behind it, so it too must end in "pgroup": the
// manager's answer alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Managers, JobFromAReadOnlyCgroup,
    ::testing::Values(Case{"move", "auto", "cgroup"}, Case{"refuse", "auto", "pgroup"},
                      Case{"done", "auto", "pgroup"}, Case{"failed", "auto", "pgroup"},
                      Case{"silent", "auto", "pgroup"}, Case{"", "auto", "pgroup"},
                      Case{"refuse", "cgroup", ""}),
    [](const auto& info) {
        // Test names must be unique and not empty: the kind tells "refuse_auto" from
        // "refuse_cgroup", and the empty manager becomes "nobus_auto".
        return std::string(*info.param.manager ? info.param.manager : "nobus") + "_" +
               info.param.kind;
    });

}  // namespace
}  // namespace kestova::platform::linux_detail
