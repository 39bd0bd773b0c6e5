/*
 * Computes wall time for records and elapsed play time for durations, both adjusted by the
 * development seams. The rate speeds up both, while the offset and the step file move only the
 * wall time.
 */
#include "play/play_clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/env.h"

namespace kestova {

PlayInstant play_instant() {
    return std::chrono::steady_clock::now();
}

// A rate of zero or below falls back to 1.0, which keeps the division in real_duration valid.
PlayClock::PlayClock(const DevSeams& seams, const Env& env)
    : offset_seconds_(seams.clock_offset_seconds),
      rate_(seams.clock_rate > 0 ? seams.clock_rate : 1.0),
      step_file_(seams.clock_step_file),
      env_(&env) {}

double PlayClock::wall_step_seconds() const {
    if (!step_file_)
        return 0;
    std::string text = env_->read_file(*step_file_).value_or("");
    text = text.substr(0, text.find('\n'));
    std::int64_t step = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), step);
    // The whole first line must be a number: "-30" steps back thirty seconds, while "12x" or an
    // empty line counts as 0.
    return error == std::errc() && end == text.data() + text.size() ? static_cast<double>(step) : 0;
}

std::uint64_t PlayClock::now() const {
    using namespace std::chrono;
    const double system = duration<double>(system_clock::now().time_since_epoch()).count();
    const double since_start = duration<double>(steady_clock::now() - built_).count();
    // At rate 60, ten real seconds after construction add 59 x 10 = 590 to the ten the system
    // clock itself moved, so 600 seconds have passed.
    const double now = system + static_cast<double>(offset_seconds_) + wall_step_seconds() +
                       (rate_ - 1.0) * since_start;
    return now <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(now));
}

std::uint64_t PlayClock::played_seconds_since(PlayInstant since) const {
    const double real = std::chrono::duration<double>(play_instant() - since).count();
    return real <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(real * rate_));
}

std::chrono::milliseconds PlayClock::real_duration(std::chrono::milliseconds play_time) const {
    const double real = static_cast<double>(play_time.count()) / rate_;
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(real)));
}

}  // namespace kestova
