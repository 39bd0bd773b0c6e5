#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/result.h"

// The process-wide brakes of the pass-through command: the server cool-down (after a 429) and
// the local governor (a token bucket of 60 refilled at 2 per second, at most 16 in flight).
namespace kestova {

class DiagLog;

enum class RefusalReason { LocalRate, ServerCooldown, Concurrency };
// "local_rate", "server_cooldown", "concurrency".
const char* refusal_reason_name(RefusalReason reason);

// The time the bucket refills and the cool-down runs by.
using GovernorClock = std::function<std::chrono::steady_clock::time_point()>;
// Replaces the clock (empty: steady_clock's) and starts over with a full bucket and no
// cool-down; slots held and the refusal count stay. For tests, before any request.
void set_governor_clock(GovernorClock clock);

inline constexpr std::uint64_t kMaxInFlight = 16;
inline constexpr double kBucketSize = 60.0;
inline constexpr double kRefillPerSecond = 2.0;

// Proof of admission: owns one unit of the in-flight count and gives it back once.
class GovernorSlot {
public:
    GovernorSlot() = default;
    GovernorSlot(GovernorSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    GovernorSlot& operator=(GovernorSlot&& other) noexcept;
    GovernorSlot(const GovernorSlot&) = delete;
    GovernorSlot& operator=(const GovernorSlot&) = delete;
    ~GovernorSlot() { release(); }
    void release();

private:
    friend Result<GovernorSlot, RefusalReason> governor_admit();
    explicit GovernorSlot(bool held) : held_(held) {}
    bool held_ = false;
};

// Admits one request or refuses it with LocalRate or Concurrency (counted as a refusal).
Result<GovernorSlot, RefusalReason> governor_admit();

bool cooldown_active();
// Whole seconds left of the cool-down, rounded up; 0 when none.
std::uint64_t cooldown_remaining_secs();

// Adds one to the refusal count (the pass-through command counts its cool-down refusals).
void count_throttle_refusal();
std::uint64_t throttle_refusals();
std::uint64_t in_flight_requests();

// The Retry-After header's value: an unsigned decimal with an optional "+", blanks around it.
std::optional<std::uint64_t> parse_retry_after_header(std::string_view value);
// The header's number, else a non-negative integer "retryAfter" of the body.
std::optional<std::uint64_t> retry_after_secs(std::optional<std::uint64_t> header,
                                              const Json& body);
// Starts or lengthens the cool-down: min(seconds, 60), or 5 s when none.
void note_server_backoff(std::optional<std::uint64_t> seconds, DiagLog& log);

}  // namespace kestova
