#include "play/play_clock.h"

#include <algorithm>
#include <cmath>

#include "base/dev_seams.h"

namespace kestova {
namespace {

const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

}  // namespace

std::uint64_t play_now() {
    using namespace std::chrono;
    const DevSeams& seams = dev_seams();
    const double system = duration<double>(system_clock::now().time_since_epoch()).count();
    const double since_start = duration<double>(steady_clock::now() - kProcessStart).count();
    const double now = system + static_cast<double>(seams.clock_offset_seconds) +
                       (seams.clock_rate - 1.0) * since_start;
    return now <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(now));
}

std::chrono::milliseconds real_duration(std::chrono::milliseconds play_time) {
    const double rate = dev_seams().clock_rate;
    const double real = static_cast<double>(play_time.count()) / (rate > 0 ? rate : 1.0);
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(real)));
}

}  // namespace kestova
