/*
 * Keeps the process-wide limits on requests in one ThrottleState. governor_admit checks the number
 * in flight and then the token bucket, and hands out a GovernorSlot whose release lowers the count
 * again. The cool-down is separate: note_server_backoff sets its end, and governor_admit does not
 * look at it, so a caller has to ask cooldown_active itself. Counters are atomic, while the clock
 * and the bucket are guarded by the mutex.
 */
#include "api/governor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "api/throttle_events.h"

namespace kestova {
namespace {

using Clock = std::chrono::steady_clock;

struct ThrottleState {
    std::mutex governor;  // guards the clock, the bucket and the clock's base
    GovernorClock clock = Clock::now;
    double tokens = kBucketSize;
    Clock::time_point last_refill = Clock::now();
    std::atomic<std::uint64_t> in_flight{0};
    std::atomic<std::uint64_t> cooldown_until_ms{0};
    std::atomic<std::uint64_t> refusals{0};
    Clock::time_point clock_base = Clock::now();

    // Takes the governor mutex, which is not recursive, so it must not be called with that lock
    // held.
    std::uint64_t now_ms() {
        std::lock_guard lock(governor);
        auto now = clock();
        // A clock that steps behind its base would give a negative count, which becomes a huge
        // number once unsigned.
        if (now < clock_base) {
            return 0;
        }
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_base).count());
    }
};

// The process's, as the server's cool-down is. Never destroyed: tasks may still consult it while
// the process ends.
ThrottleState& state() {
    static ThrottleState* instance = new ThrottleState();
    return *instance;
}

}  // namespace

void set_governor_clock(GovernorClock clock) {
    ThrottleState& s = state();
    std::lock_guard lock(s.governor);
    s.clock = clock ? std::move(clock) : GovernorClock(Clock::now);
    s.tokens = kBucketSize;
    // Bucket and cool-down are measured from the new clock's present, as times of the old clock
    // mean nothing to it.
    s.last_refill = s.clock_base = s.clock();
    s.cooldown_until_ms = 0;
}

const char* refusal_reason_name(RefusalReason reason) {
    switch (reason) {
        case RefusalReason::LocalRate:
            return "local_rate";
        case RefusalReason::ServerCooldown:
            return "server_cooldown";
        case RefusalReason::Concurrency:
            return "concurrency";
    }
    return "local_rate";
}

GovernorSlot& GovernorSlot::operator=(GovernorSlot&& other) noexcept {
    if (this != &other) {
        // Gives back the unit this slot already holds before taking over the other's; otherwise
        // that unit would stay counted for good.
        release();
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

void GovernorSlot::release() {
    // The exchange clears the flag as it reads it, so a second release, or the destructor after
    // one, does nothing.
    if (std::exchange(held_, false)) {
        state().in_flight.fetch_sub(1);
    }
}

Result<GovernorSlot, RefusalReason> governor_admit() {
    ThrottleState& s = state();
    // Counts first and tests the old value, so two threads cannot both take the last place. An old
    // value of 15 is admitted as the sixteenth; 16 is refused and taken back.
    if (s.in_flight.fetch_add(1) >= kMaxInFlight) {
        s.in_flight.fetch_sub(1);
        s.refusals.fetch_add(1);
        return fail(RefusalReason::Concurrency);
    }
    {
        std::lock_guard lock(s.governor);
        auto now = s.clock();
        double elapsed =
            now > s.last_refill ? std::chrono::duration<double>(now - s.last_refill).count() : 0.0;
        // Refills by the time passed: 0.5 tokens and 3 seconds give 6.5, and a long pause stops at
        // 60. A full bucket allows a burst of 60, after which one request passes every half
        // second.
        s.tokens = std::min(s.tokens + kRefillPerSecond * elapsed, kBucketSize);
        s.last_refill = now;
        if (s.tokens >= 1.0) {
            s.tokens -= 1.0;
            return GovernorSlot(true);
        }
    }
    s.in_flight.fetch_sub(1);
    s.refusals.fetch_add(1);
    return fail(RefusalReason::LocalRate);
}

bool cooldown_active() {
    return state().cooldown_until_ms.load() > state().now_ms();
}

std::uint64_t cooldown_remaining_secs() {
    std::uint64_t until = state().cooldown_until_ms.load();
    std::uint64_t now = state().now_ms();
    if (until <= now) {
        return 0;
    }
    // Adding 999 rounds up, so 1 ms left shows as 1 second and 1001 ms as 2.
    return (until - now + 999) / 1000;
}

void count_throttle_refusal() {
    state().refusals.fetch_add(1);
}
std::uint64_t throttle_refusals() {
    return state().refusals.load();
}
std::uint64_t in_flight_requests() {
    return state().in_flight.load();
}

std::optional<std::uint64_t> parse_retry_after_header(std::string_view value) {
    // Control characters and bytes outside ASCII reject the whole value, even at its edges; a tab
    // is allowed.
    for (char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return std::nullopt;
        }
    }
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && is_blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && is_blank(value.back())) {
        value.remove_suffix(1);
    }
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so a number beyond 64 bits is refused instead of wrapping
        // round.
        if (number > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

std::optional<std::uint64_t> retry_after_secs(std::optional<std::uint64_t> header,
                                              const Json& body) {
    if (header) {
        return header;
    }
    if (body.is_object()) {
        auto it = body.find("retryAfter");
        // Negative, fractional and text values fall through to no answer, which
        // note_server_backoff turns into its default.
        if (it != body.end() && it->is_number_unsigned()) {
            return it->get<std::uint64_t>();
        }
        if (it != body.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    return std::nullopt;
}

void note_server_backoff(std::optional<std::uint64_t> seconds, DiagLog& log) {
    ThrottleState& s = state();
    bool was_active = s.cooldown_until_ms.load() > s.now_ms();
    std::uint64_t length = seconds ? std::min<std::uint64_t>(*seconds, 60) * 1000 : 5000;
    std::uint64_t target = s.now_ms() + length;
    std::uint64_t current = s.cooldown_until_ms.load();
    // A failed exchange reloads current, and the loop ends once the stored end is as late as the
    // target. A later, shorter pause therefore cannot cut a longer one short.
    while (current < target && !s.cooldown_until_ms.compare_exchange_weak(current, target)) {
    }
    // A 429 that arrives during a running cool-down may lengthen it but records no further event.
    if (!was_active) {
        record_server_backoff_event(log, cooldown_remaining_secs());
    }
}

}  // namespace kestova
