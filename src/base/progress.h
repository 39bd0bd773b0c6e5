#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

// The `launch-progress` event of installs, uninstalls and game starts; sent and forgotten
// through the run's events.
namespace kestova {

class Events;

inline constexpr std::string_view kLaunchProgressEvent = "launch-progress";

struct LaunchProgress {
    std::string stage;
    std::string message;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_per_second = 0;
};

// {"stage","message","current","total","bytesDone","bytesTotal","bytesPerSecond"} in that order.
OrderedJson launch_progress_json(const LaunchProgress& progress);

void emit_launch_progress(const Events& events, std::string_view stage, std::string_view message,
                          std::uint64_t current, std::uint64_t total, std::uint64_t bytes_done = 0,
                          std::uint64_t bytes_total = 0, std::uint64_t bytes_per_second = 0);

// The shared counters of one install's download phase; held by the install flow and every
// download task through a shared pointer. Only atomic additions and one compare-exchange touch
// it after creation, so no lock is taken on the receive path.
struct DownloadProgress {
    using Clock = std::chrono::steady_clock;

    // files_done starts at files_total minus the missing count, not below 0.
    DownloadProgress(std::uint64_t bytes_total, std::uint64_t files_total,
                     std::uint64_t missing_files, Clock::time_point started = Clock::now());

    std::atomic<std::uint64_t> bytes_done{0};
    const std::uint64_t bytes_total;
    std::atomic<std::uint64_t> files_done;
    const std::uint64_t files_total;
    std::atomic<std::uint64_t> last_emit_ms{0};
    const Clock::time_point started;

    // Adds a received chunk; true for the one caller that should send the chunk-driven report
    // (at most one per 120 ms across all downloads, none in the first 120 ms).
    bool add_chunk(std::uint64_t bytes, Clock::time_point now = Clock::now());
    // Counts a stored file; its report is sent at once by the caller.
    void add_stored_file();
};

// The "download" report of the record at `now`.
LaunchProgress download_report(const DownloadProgress& progress,
                               DownloadProgress::Clock::time_point now);
void emit_download_progress(const Events& events, const DownloadProgress& progress);

// The deployment engine's progress callback: "deploy" reports of done out of total files.
// Callable from any number of threads at once.
class DeployProgress {
public:
    DeployProgress(const Events& events, std::uint64_t total) : events_(events), total_(total) {}
    void report(std::uint64_t done) const;
    std::uint64_t total() const { return total_; }

private:
    const Events& events_;
    std::uint64_t total_;
};

// The "deploy" report for done of total files.
LaunchProgress deploy_report(std::uint64_t done, std::uint64_t total);

}  // namespace kestova
