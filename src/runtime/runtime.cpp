#include "runtime/runtime.h"

#include <algorithm>
#include <asio.hpp>
#include <deque>
#include <thread>

#include "runtime/pools.h"
#include "util/console.h"

namespace kestova::runtime {
namespace {

// A job that throws must not take its pool thread with it.
void run_guarded(Job& job) {
    try {
        job();
    } catch (...) {
        console_err_caught("[runtime] a background job threw");
    }
}

class WorkerPool {
public:
    WorkerPool() : guard_(asio::make_work_guard(context_)) {
        count_ = std::max(1u, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < count_; ++i) {
            std::thread([this] { run(); }).detach();
        }
    }

    void post(Job job) {
        asio::post(context_, [job = std::move(job)]() mutable { run_guarded(job); });
    }

    asio::io_context& context() { return context_; }
    std::size_t count() const { return count_; }

private:
    void run() {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                // A timer handler or posted job escaped its guard; keep the thread serving.
                console_err_caught("[runtime] a worker thread's loop threw");
            }
        }
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::size_t count_ = 1;
};

// Grows by one thread whenever a job arrives and no idle thread is free to take it, so waiting
// work is never limited by the core count; a thread idle for a while retires.
class BlockingPool {
public:
    void post(Job job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ >= queue_.size()) {
            lock.unlock();
            wake_.notify_one();
            return;
        }
        ++threads_;
        lock.unlock();
        std::thread([this] { run(); }).detach();
    }

private:
    static constexpr auto kIdleRetirement = std::chrono::seconds(10);

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                bool got_work =
                    wake_.wait_for(lock, kIdleRetirement, [&] { return !queue_.empty(); });
                --idle_;
                if (!got_work) {
                    --threads_;
                    return;
                }
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(job);
            job = nullptr;  // the job's captures end outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

struct Pools {
    WorkerPool workers;
    BlockingPool blocking;
};

// Never destroyed: pool threads may still be running when static destructors run at exit.
Pools& pools() {
    static Pools* instance = new Pools();
    return *instance;
}

}  // namespace

namespace detail {
asio::io_context& worker_context() {
    return pools().workers.context();
}
}  // namespace detail

void start() {
    pools();
}

void post(Job job) {
    pools().workers.post(std::move(job));
}

void post_blocking(Job job) {
    pools().blocking.post(std::move(job));
}

std::size_t worker_count() {
    return pools().workers.count();
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace kestova::runtime
