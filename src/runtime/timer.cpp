/*
 * Runs timer jobs on the worker pool: arm() starts a wait, and fire() runs the job when it expires
 * and arms again if the timer repeats. A pending wait shares ownership of the state, so the state
 * can outlive its Timer. The cancelled and running flags, both guarded by the mutex, let cancel()
 * stop later runs and wait for one in progress on another thread.
 */
#include <asio/steady_timer.hpp>
#include <thread>

#include "runtime/pools.h"
#include "runtime/runtime.h"
#include "util/console.h"

namespace kestova::runtime {

enum class Repeat { Once, Every };

struct TimerCore {
    explicit TimerCore(asio::io_context& context) : timer(context) {}

    std::mutex mutex;
    std::condition_variable idle;
    asio::steady_timer timer;  // touched only under `mutex`
    Job job;
    Repeat repeat = Repeat::Once;
    std::chrono::milliseconds period{0};
    bool cancelled = false;
    bool running = false;
    std::thread::id running_on;
};

struct Timer::State : TimerCore {
    using TimerCore::TimerCore;
};

namespace {

void arm(const std::shared_ptr<TimerCore>& state, std::chrono::milliseconds delay);

void fire(const std::shared_ptr<TimerCore>& state) {
    std::unique_lock lock(state->mutex);
    // The wait may have expired, with its handler already queued, before cancel() ran. Cancelling
    // the asio timer cannot recall that handler, so the flag decides.
    if (state->cancelled) {
        return;
    }
    state->running = true;
    state->running_on = std::this_thread::get_id();
    // The job runs unlocked, so it can cancel its own timer without deadlocking on this mutex.
    lock.unlock();
    try {
        state->job();
    } catch (...) {
        console_err_caught("[runtime] a timer job threw");
    }
    Job finished;  // released after the lock, its captures may take locks of their own
    lock.lock();
    state->running = false;
    state->running_on = {};
    // The next wait starts after the job has ended, so runs do not overlap: a 1000 ms period and a
    // 300 ms job give a start about every 1300 ms.
    if (state->repeat == Repeat::Every && !state->cancelled) {
        arm(state, state->period);
    } else {
        finished = std::move(state->job);
    }
    lock.unlock();
    state->idle.notify_all();
}

// Called with state->mutex held.
void arm(const std::shared_ptr<TimerCore>& state, std::chrono::milliseconds delay) {
    state->timer.expires_after(delay);
    state->timer.async_wait([state](const asio::error_code& error) {
        if (!error) {
            fire(state);
        }
    });
}

}  // namespace

Timer::Timer() = default;

Timer::~Timer() {
    cancel();
}

Timer::Timer(Timer&& other) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer Timer::once(std::chrono::milliseconds delay, Job job) {
    Timer timer;
    timer.state_ = std::make_shared<State>(detail::worker_context());
    timer.state_->job = std::move(job);
    // arm() needs the mutex; with a zero delay, fire() on a worker blocks here until arming is
    // done.
    std::lock_guard lock(timer.state_->mutex);
    arm(timer.state_, delay);
    return timer;
}

Timer Timer::every(std::chrono::milliseconds period, Job job) {
    Timer timer;
    timer.state_ = std::make_shared<State>(detail::worker_context());
    timer.state_->job = std::move(job);
    timer.state_->repeat = Repeat::Every;
    timer.state_->period = period;
    std::lock_guard lock(timer.state_->mutex);
    arm(timer.state_, period);
    return timer;
}

void Timer::cancel() {
    if (!state_) {
        return;
    }
    // Emptying the handle makes a second cancel(), such as the destructor's, do nothing.
    std::shared_ptr<State> state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->cancelled = true;
    state->timer.cancel();
    // A job that cancels its own timer must not wait for itself; its run clears the job.
    if (state->running_on == std::this_thread::get_id()) {
        return;
    }
    state->idle.wait(lock, [&] { return !state->running; });
    Job job = std::move(state->job);
    // Unlocking first lets the job's captures be destroyed outside the mutex.
    lock.unlock();
}

}  // namespace kestova::runtime
