/*
 * Keeps one process-wide atomic count of free helper slots, which take lowers and which a lease's
 * destructor or move assignment raises again.
 */
#include "deploy/zip/decode_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace kestova {
namespace {

std::atomic<std::size_t>& free_slots() {
    static std::atomic<std::size_t> slots{std::max(2u, std::thread::hardware_concurrency())};
    return slots;
}

}  // namespace

DecodeThreads::Lease::~Lease() {
    if (count_ > 0)
        free_slots().fetch_add(count_);
}

DecodeThreads::Lease::Lease(Lease&& other) noexcept : count_(std::exchange(other.count_, 0)) {}

DecodeThreads::Lease& DecodeThreads::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (count_ > 0)
            free_slots().fetch_add(count_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

DecodeThreads::Lease DecodeThreads::take(std::size_t wanted) {
    auto& slots = free_slots();
    std::size_t available = slots.load();
    std::size_t taken = 0;
    // A failed exchange reloads available, so the minimum is worked out afresh: with 3 wanted and
    // 2 free it takes 2, and with none free the loop ends without a write.
    do {
        taken = std::min(wanted, available);
    } while (taken > 0 && !slots.compare_exchange_weak(available, available - taken));
    return Lease(taken);
}

}  // namespace kestova
