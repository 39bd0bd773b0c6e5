#include "platform/linux/systemd_scope_linux.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "private_bus.h"
#include "support/temp_folder.h"

namespace kestova::platform::linux_detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets its own bus and record file, so calls from one test never show up in another.
class ScopeRequest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.ready())
            GTEST_SKIP() << "dbus-daemon is not installed";
    }
    std::filesystem::path record() const { return folder_.path() / "calls"; }

    testing::TempFolder folder_;
    testing::PrivateBus bus_;
};

TEST_F(ScopeRequest, AsksForADelegatedScopeHoldingThePidAndWaitsForItsJob) {
    testing::FakeSystemd manager("done", record());
    ASSERT_TRUE(manager.ready());
    auto started = start_delegated_scope("app-kestova-4242.scope", 4242, 10s);
    ASSERT_TRUE(started.ok()) << started.error().call;
    auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["method"], "Subscribe") << "job signals go to subscribers only";
    EXPECT_EQ(calls[1]["method"], "StartTransientUnit");
    EXPECT_EQ(calls[1]["name"], "app-kestova-4242.scope");
    EXPECT_EQ(calls[1]["mode"], "fail");
    // The whole object is compared, so an additional property would fail the test as well.
    EXPECT_EQ(calls[1]["properties"], (Json{{"PIDs", Json::array({4242})}, {"Delegate", true}}));
    EXPECT_EQ(calls[1]["aux"], 0);
}

// One way for the request to fail: the manager's mode, the errno value expected, and a piece of
// text that the error's call must contain.
struct Refusal {
    const char* mode;
    int code;
    const char* says;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base.
// SetUp with its skip is inherited.
class ScopeRefused : public ScopeRequest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ScopeRefused, IsAnError) {
    testing::FakeSystemd manager(GetParam().mode, record());
    ASSERT_TRUE(manager.ready());
    const auto asked = Clock::now();
    auto started = start_delegated_scope("app-kestova-1.scope", 1, 1500ms);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, GetParam().code);
    EXPECT_NE(started.error().call.find(GetParam().says), std::string::npos)
        << started.error().call;
    // Only the silent manager uses up the limit. The clock starts before the call, so the measured
    // time can't be shorter than the wait itself.
    if (GetParam().code == ETIMEDOUT) {
        EXPECT_GE(Clock::now() - asked, 1500ms) << "waits the whole bound";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ScopeRefused,
                         ::testing::Values(Refusal{"failed", EIO, "scope job failed"},
                                           Refusal{"refuse", EPERM, "Unit already exists."},
                                           Refusal{"silent", ETIMEDOUT, "wait for the scope job"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// No FakeSystemd is created here, so nobody on the bus owns the manager's name.
TEST_F(ScopeRequest, NoManagerOnTheBusAnswersAtOnce) {
    const auto asked = Clock::now();
    auto started = start_delegated_scope("app-kestova-1.scope", 1, 20s);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, EPERM);
    // Half of the 20 s limit leaves a slow machine ample room and still tells an immediate answer
    // from a timeout.
    EXPECT_LT(Clock::now() - asked, 10s) << "nothing is started on demand, nothing waited for";
}

TEST(UserBus, SessionAddressElseTheRuntimeFolderSocket) {
    testing::TempFolder runtime;
    // Both variables are replaced for this test, so a real user session can't influence the
    // outcome.
    testing::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_FALSE(user_bus_address()) << "no socket there";
    auto started = start_delegated_scope("app-kestova-1.scope", 1, 1s);
    ASSERT_FALSE(started.ok());
    // Having no bus address at all gives ENOENT, unlike the EPERM for a bus without a manager.
    EXPECT_EQ(started.error().code, ENOENT);

    // The session address wins while XDG_RUNTIME_DIR is still set, and is returned as it stands
    // with no check that a socket exists.
    testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/x");
    EXPECT_EQ(user_bus_address(), "unix:path=/run/x");
}

}  // namespace
}  // namespace kestova::platform::linux_detail
