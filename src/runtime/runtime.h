#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "util/console.h"
#include "util/result.h"

// The shared async runtime: a worker pool (one thread per logical processor), a blocking pool
// that grows on demand, timers and a counting semaphore. Asio lives only in runtime's .cpp files.
namespace kestova::runtime {

using Job = std::function<void()>;

// Starts the pools on first use; safe to call from any thread, more than once.
void start();

// Short work on the worker pool.
void post(Job job);
// Work that waits (HTTP, files, processes) on the blocking pool; never limited by core count.
void post_blocking(Job job);

std::size_t worker_count();

// Why a join produced no value.
enum class JoinError {
    EndedWithoutResult,  // the task threw or was dropped
};
inline const char* join_error_text(JoinError) {
    return "ended without a result";
}

namespace detail {
template <class T>
struct JoinState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};
}  // namespace detail

// The handle of a spawned task; join() waits for it. Dropping the handle detaches the task.
template <class T>
class JoinHandle {
public:
    using Value = T;
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }

    bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    // Blocks until the task has ended.
    Result<T, JoinError> join() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->finished; });
        return take(lock);
    }

    // Waits at most `timeout`; nothing when the task is still running.
    template <class Rep, class Period>
    std::optional<Result<T, JoinError>> join_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->done.wait_for(lock, timeout, [&] { return state_->finished; })) {
            return std::nullopt;
        }
        return take(lock);
    }

private:
    Result<T, JoinError> take(std::unique_lock<std::mutex>&) {
        if (!state_->value) {
            return fail(JoinError::EndedWithoutResult);
        }
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*state_->value);
        }
    }
    std::shared_ptr<detail::JoinState<T>> state_;
};

namespace detail {
// Wraps a move-only callable so it fits in a std::function, and records its outcome.
template <class F>
auto make_joined_job(F&& f) {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<JoinState<T>>();
    auto body = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    Job job = [state, body]() mutable {
        // The finished flag is set on every path, also when the body throws, so a joiner never
        // hangs; a thrown body leaves no value ("ended without a result").
        struct Finish {
            std::shared_ptr<JoinState<T>>& state;
            ~Finish() {
                {
                    std::lock_guard lock(state->mutex);
                    state->finished = true;
                }
                state->done.notify_all();
            }
        } finish{state};
        try {
            if constexpr (std::is_void_v<T>) {
                (*body)();
                std::lock_guard lock(state->mutex);
                state->value.emplace(true);
            } else {
                auto result = (*body)();
                std::lock_guard lock(state->mutex);
                state->value.emplace(std::move(result));
            }
        } catch (...) {
            console_err_caught("[runtime] a task threw");
        }
        body.reset();
    };
    return std::pair{std::move(job), JoinHandle<T>(std::move(state))};
}
}  // namespace detail

template <class F>
auto spawn(F&& f) {
    auto [job, handle] = detail::make_joined_job(std::forward<F>(f));
    post(std::move(job));
    return handle;
}

template <class F>
auto spawn_blocking(F&& f) {
    auto [job, handle] = detail::make_joined_job(std::forward<F>(f));
    post_blocking(std::move(job));
    return handle;
}

// A timer that runs its job on the worker pool after a delay, or every `period`; cancel() (and
// the destructor) stop it. The job never runs after cancel() has returned.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(Timer&&) noexcept;
    Timer& operator=(Timer&&) noexcept;

    static Timer once(std::chrono::milliseconds delay, Job job);
    static Timer every(std::chrono::milliseconds period, Job job);

    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Blocks the calling thread.
void sleep_for(std::chrono::milliseconds duration);

// Counting semaphore; a Permit gives its unit back when it ends.
class Semaphore {
public:
    explicit Semaphore(std::size_t permits);

    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Permit() { release(); }
        void release() {
            if (owner_) {
                std::exchange(owner_, nullptr)->give_back();
            }
        }

    private:
        friend class Semaphore;
        explicit Permit(Semaphore* owner) : owner_(owner) {}
        Semaphore* owner_ = nullptr;
    };

    Permit acquire();
    std::optional<Permit> try_acquire();
    std::size_t available() const;

private:
    void give_back();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t available_;
};

}  // namespace kestova::runtime
