#include "runtime/runtime.h"

#include <gtest/gtest.h>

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

    auto thrown = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    auto result = thrown.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), JoinError::EndedWithoutResult);
    EXPECT_STREQ(join_error_text(result.error()), "ended without a result");

    auto thrown_void = spawn([] { throw 1; });
    EXPECT_FALSE(thrown_void.join().ok());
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
    sleep_for(50ms);
    EXPECT_FALSE(ran_after_cancel);

    std::atomic<bool> once_ran{false};
    auto once = Timer::once(20ms, [&] { once_ran = true; });
    once.cancel();
    sleep_for(60ms);
    EXPECT_FALSE(once_ran);
}

TEST(Timer, DestroyingTheTimerCancelsIt) {
    std::atomic<bool> ran{false};
    {
        auto timer = Timer::once(20ms, [&] { ran = true; });
    }
    sleep_for(60ms);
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
    sleep_for(30ms);
    EXPECT_EQ(runs, 2);
}

TEST(Semaphore, LimitsHowManyHoldAPermitAtOnce) {
    Semaphore semaphore(3);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < 16; ++i) {
        handles.push_back(spawn_blocking([&] {
            auto permit = semaphore.acquire();
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            sleep_for(5ms);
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
