#include "play/play_clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/dev_seams.h"
#include "platform/env.h"

namespace kestova {
namespace {

const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

// The whole seconds the step file holds; 0 when it is missing or holds anything else.
double wall_step_seconds() {
    const auto& file = dev_seams().clock_step_file;
    if (!file)
        return 0;
    std::string text = env().read_file(*file).value_or("");
    text = text.substr(0, text.find('\n'));
    std::int64_t step = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), step);
    return error == std::errc() && end == text.data() + text.size() ? static_cast<double>(step) : 0;
}

double rate() {
    const double rate = dev_seams().clock_rate;
    return rate > 0 ? rate : 1.0;
}

}  // namespace

std::uint64_t play_now() {
    using namespace std::chrono;
    const DevSeams& seams = dev_seams();
    const double system = duration<double>(system_clock::now().time_since_epoch()).count();
    const double since_start = duration<double>(steady_clock::now() - kProcessStart).count();
    const double now = system + static_cast<double>(seams.clock_offset_seconds) +
                       wall_step_seconds() + (rate() - 1.0) * since_start;
    return now <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(now));
}

PlayInstant play_instant() {
    return std::chrono::steady_clock::now();
}

std::uint64_t played_seconds_since(PlayInstant since) {
    const double real = std::chrono::duration<double>(play_instant() - since).count();
    return real <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(real * rate()));
}

std::chrono::milliseconds real_duration(std::chrono::milliseconds play_time) {
    const double real = static_cast<double>(play_time.count()) / rate();
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(real)));
}

}  // namespace kestova
