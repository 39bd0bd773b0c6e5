/*
 * Counts free units under one mutex, with acquire() waiting for a unit, try_acquire() giving up at
 * once, and an ending Permit returning its unit through give_back().
 */
#include "runtime/runtime.h"

namespace kestova::runtime {

Semaphore::Semaphore(std::size_t permits) : available_(permits) {}

Semaphore::Permit Semaphore::acquire() {
    std::unique_lock lock(mutex_);
    // The count is tested again after a wake-up, because another caller may have taken the unit
    // first.
    changed_.wait(lock, [&] { return available_ > 0; });
    --available_;
    // The permit keeps a plain pointer, so the semaphore must outlive it.
    return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0) {
        return std::nullopt;
    }
    --available_;
    return Permit(this);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

void Semaphore::give_back() {
    {
        std::lock_guard lock(mutex_);
        ++available_;
    }
    changed_.notify_one();
}

}  // namespace kestova::runtime
