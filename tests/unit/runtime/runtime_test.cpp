#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace kestova::runtime {
namespace {

using namespace std::chrono_literals;

// Lets `expected` parties through only once all of them are waiting at the same time.
class Rendezvous {
public:
    explicit Rendezvous(int expected) : expected_(expected) {}
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        all_.notify_all();
        return all_.wait_for(lock, 30s, [&] { return arrived_ >= expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int arrived_ = 0;
    const int expected_;
};

// Returns once every worker thread has been inside one of its jobs at the same time, so
// whatever the workers ran before has ended.
void drain_workers() {
    const int workers = static_cast<int>(worker_count());
    Rendezvous all(workers);
    std::vector<JoinHandle<bool>> handles;
    for (int i = 0; i < workers; ++i)
        handles.push_back(spawn([&] { return all.arrive_and_wait(); }));
    for (auto& handle : handles)
        EXPECT_TRUE(*handle.join());
}

// Returns once every timer due within `horizon` from now has had its turn: timers fire in the
// order they are due, so a marker due at `horizon` fires after them, and draining the workers
// waits for any of them still running.
void let_due_timers_run(std::chrono::milliseconds horizon) {
    Rendezvous fired(2);
    auto marker = Timer::once(horizon, [&] { fired.arrive_and_wait(); });
    EXPECT_TRUE(fired.arrive_and_wait());
    drain_workers();
}

TEST(BlockingPool, RunsManyWaitingTasksAtOnceBeyondTheCoreCount) {
    const int tasks = static_cast<int>(worker_count()) * 3 + 24;
    Rendezvous rendezvous(tasks);
    std::vector<JoinHandle<bool>> handles;
    for (int i = 0; i < tasks; ++i) {
        handles.push_back(spawn_blocking([&] { return rendezvous.arrive_and_wait(); }));
    }
    for (auto& handle : handles) {
        auto result = handle.join();
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(*result);
    }
}

TEST(Spawn, JoinGivesTheValueOrEndedWithoutResult) {
    EXPECT_EQ(*spawn([] { return 7; }).join(), 7);
    EXPECT_EQ(*spawn_blocking([] { return std::string("done"); }).join(), "done");
    EXPECT_TRUE(spawn([] {}).join().ok());

    // The exception itself is not lost: its line is on standard error before the join returns.
    testing::internal::CaptureStderr();
    auto thrown = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    auto result = thrown.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), JoinError::EndedWithoutResult);
    EXPECT_STREQ(join_error_text(result.error()), "ended without a result");

    auto thrown_void = spawn([] { throw 1; });
    EXPECT_FALSE(thrown_void.join().ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[runtime] a task threw: boom\n"
              "[runtime] a task threw: an exception of unknown type\n");
    // The pool thread survived the throw.
    EXPECT_EQ(*spawn([] { return 1; }).join(), 1);
}

TEST(Spawn, JoinForReportsARunningTask) {
    std::atomic<bool> release{false};
    auto handle = spawn_blocking([&] {
        while (!release)
            sleep_for(1ms);
        return 3;
    });
    EXPECT_FALSE(handle.join_for(20ms).has_value());
    EXPECT_FALSE(handle.is_finished());
    release = true;
    auto result = handle.join_for(30s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(**result, 3);
}

TEST(Timer, OnceRunsAfterItsDelay) {
    Rendezvous fired(2);
    auto timer = Timer::once(10ms, [&] { fired.arrive_and_wait(); });
    EXPECT_TRUE(fired.arrive_and_wait());
}

TEST(Timer, NeverRunsAfterCancelReturned) {
    std::atomic<int> runs{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ran_after_cancel{false};
    auto timer = Timer::every(1ms, [&] {
        if (cancelled)
            ran_after_cancel = true;
        sleep_for(2ms);  // widens the window where cancel() meets a running job
        if (cancelled)
            ran_after_cancel = true;
        ++runs;
    });
    while (runs < 3)
        sleep_for(1ms);
    timer.cancel();
    cancelled = true;
    let_due_timers_run(20ms);
    EXPECT_FALSE(ran_after_cancel);

    std::atomic<bool> once_ran{false};
    auto once = Timer::once(20ms, [&] { once_ran = true; });
    once.cancel();
    let_due_timers_run(40ms);
    EXPECT_FALSE(once_ran);
}

TEST(Timer, DestroyingTheTimerCancelsIt) {
    std::atomic<bool> ran{false};
    {
        auto timer = Timer::once(20ms, [&] { ran = true; });
    }
    let_due_timers_run(40ms);
    EXPECT_FALSE(ran);
}

TEST(Timer, AJobMayCancelItsOwnTimer) {
    std::atomic<int> runs{0};
    Timer timer;
    std::mutex mutex;
    std::condition_variable stopped;
    {
        std::lock_guard lock(mutex);
        timer = Timer::every(1ms, [&] {
            std::lock_guard lock(mutex);
            if (++runs == 2) {
                timer.cancel();
                stopped.notify_all();
            }
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(stopped.wait_for(lock, 30s, [&] { return runs >= 2; }));
    lock.unlock();
    let_due_timers_run(20ms);
    EXPECT_EQ(runs, 2);
}

TEST(Semaphore, LimitsHowManyHoldAPermitAtOnce) {
    constexpr int kTasks = 16;
    Semaphore semaphore(3);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int entered = 0;
    int most = 0;
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < kTasks; ++i) {
        handles.push_back(spawn_blocking([&] {
            auto permit = semaphore.acquire();
            std::unique_lock lock(mutex);
            most = std::max(most, ++inside);
            ++entered;
            changed.notify_all();
            // Holds the permit until the semaphore is full, or no one is left to fill it.
            changed.wait_for(lock, 30s, [&] { return inside >= 3 || entered == kTasks; });
            --inside;
        }));
    }
    for (auto& handle : handles)
        ASSERT_TRUE(handle.join().ok());
    EXPECT_EQ(most, 3);
    EXPECT_EQ(semaphore.available(), 3u);
}

TEST(Semaphore, TryAcquireAndPermitRelease) {
    Semaphore semaphore(1);
    auto first = semaphore.try_acquire();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(semaphore.try_acquire().has_value());
    Semaphore::Permit moved = std::move(*first);
    first.reset();
    EXPECT_EQ(semaphore.available(), 0u);
    moved.release();
    EXPECT_EQ(semaphore.available(), 1u);
    moved.release();  // a second release gives nothing back
    EXPECT_EQ(semaphore.available(), 1u);
}

}  // namespace
}  // namespace kestova::runtime
