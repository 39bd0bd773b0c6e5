/*
 * Drives a Lifecycle through window events, a direct shutdown and setup, with a FakeShell in place
 * of the window system and replaceable functions as its steps. A test assigns its steps first; the
 * first call of lifecycle() then builds the object from them and the fixture's shell, Env and
 * AppState. A close request does its work on another thread, so that test waits for the exit
 * request and for the task to let go of the object before it reads what was recorded. A direct
 * shutdown() is checked as soon as it returns.
 */
#include "core/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/diag.h"
#include "fake_shell.h"
#include "platform/env.h"
#include "support/eventually.h"

namespace kestova {
namespace {

class LifecycleTest : public ::testing::Test {
protected:
    testing::FakeShell shell;
    Env env;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    LifecycleSteps work;
    std::shared_ptr<Lifecycle> app;

    // Built once the test has set its steps.
    Lifecycle& lifecycle() {
        if (!app)
            app = std::make_shared<Lifecycle>(shell, env, state, work);
        return *app;
    }
    bool wait_for_exit_request() {
        return testing::eventually([&] { return shell.exit_count() > 0; });
    }
    // A shutdown task holds the lifecycle while it runs: once only the test holds it, every task
    // started for it has ended.
    bool no_task_holds_the_app() {
        // With app still empty the use count is 0, so lifecycle() must have been called before
        // this or the wait cannot succeed.
        return testing::eventually([&] { return app.use_count() == 1; });
    }
};

TEST_F(LifecycleTest, CloseRequestIsPreventedAndRunsOneShutdownInOrder) {
    // The steps run off the test thread, so their names are gathered under a lock.
    std::mutex mutex;
    std::vector<std::string> steps;
    auto step = [&](std::string name) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(name));
    };
    // Holds the first shutdown inside its stop step until the second close has been handled, so
    // the second request is certain to meet a shutdown in progress. If shutdown ran on the calling
    // thread, the promise could not be kept meanwhile, and the 60 second limit would turn the
    // deadlock into a failed expectation.
    std::promise<void> second_close;
    auto second_closed = second_close.get_future().share();
    work.stop_running_games = [&, second_closed](const std::shared_ptr<AppState>&) {
        step("stop");
        // A second close arrives meanwhile.
        EXPECT_EQ(second_closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return std::vector<std::string>{"a.dll: outside this game's folders, left untouched"};
    };
    work.flush_events = [&](const std::shared_ptr<ApiClient>&) { step("flush"); };
    work.recover_journals = [&](Env& files, const std::set<std::string>& skip) {
        EXPECT_EQ(&files, &env) << "the Env start-up gave";
        EXPECT_TRUE(skip.empty());
        step("journals");
        return std::vector<std::string>{"line"};
    };

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    WindowEvent first;
    first.kind = WindowEventKind::CloseRequested;
    lifecycle().on_window_event(first);
    WindowEvent second = first;
    lifecycle().on_window_event(second);
    second_close.set_value();
    EXPECT_TRUE(first.close_prevented);
    EXPECT_TRUE(second.close_prevented);
    // The order matters: the exit request shows that the steps were reached, and the released
    // pointer shows that the task has ended. Only after both can steps, the shell and the captured
    // output be read without a lock.
    ASSERT_TRUE(wait_for_exit_request());
    ASSERT_TRUE(no_task_holds_the_app());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(steps, (std::vector<std::string>{"stop", "flush", "journals"}));
    // Two close requests, yet a single exit request with code 0.
    EXPECT_EQ(shell.exit_requests, std::vector<int>{0});
    EXPECT_NE(err.find("[shutdown] restore problem: a.dll: outside this game's folders, left "
                       "untouched\n"),
              std::string::npos);
    EXPECT_NE(out.find("[shutdown] line\n"), std::string::npos);
    const auto events = state->diagnostics->log.recent_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::restore_failed);
    EXPECT_EQ(events[0].severity, Severity::error);
    EXPECT_EQ(events[0].message, "a game folder could not be fully restored at shutdown");
    // The event carries the number of problems, not their text: stop returned one line, so 1. The
    // line itself goes to stderr.
    EXPECT_EQ(events[0].context, (Json{{"problems", 1}}));
}

TEST_F(LifecycleTest, OtherWindowEventsChangeNothing) {
    std::atomic<int> stops{0};
    work.stop_running_games = [&](const std::shared_ptr<AppState>&) {
        ++stops;
        return std::vector<std::string>{};
    };
    WindowEvent event;
    event.kind = WindowEventKind::Other;
    lifecycle().on_window_event(event);
    // Waiting first gives a shutdown started by mistake the time to finish, so the counters below
    // would show it.
    ASSERT_TRUE(no_task_holds_the_app());
    EXPECT_FALSE(event.close_prevented);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(shell.exit_count(), 0u);
}

TEST_F(LifecycleTest, CleanShutdownPrintsNothingAndRecordsNoEvent) {
    ::testing::internal::CaptureStdout();
    lifecycle().shutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(state->diagnostics->log.recent_events().empty());
    EXPECT_EQ(shell.exit_requests, std::vector<int>{0});
}

TEST_F(LifecycleTest, AHangingFlushIsAbandonedAfterTheLimit) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<bool> journals_walked{false};
    // The step holds its own copy of the future, because an abandoned flush may still be waiting
    // on it after shutdown() has returned.
    work.flush_events = [released](const std::shared_ptr<ApiClient>&) { released.wait(); };
    work.recover_journals = [&](Env&, const std::set<std::string>&) {
        journals_walked = true;
        return std::vector<std::string>{};
    };
    lifecycle().shutdown();
    EXPECT_TRUE(journals_walked);
    EXPECT_EQ(shell.exit_requests, std::vector<int>{0});
    // Lets the abandoned flush end. Done any earlier, the flush would finish in time and the limit
    // would not be tested.
    release->set_value();
}

TEST_F(LifecycleTest, SetupStartsTheUploaderOnce) {
    std::atomic<int> started{0};
    work.spawn_event_uploader = [&](const std::shared_ptr<ApiClient>&) { ++started; };
    lifecycle().setup();
    lifecycle().setup();
    EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace kestova
