/*
 * Builds progress reports and sends them to the page as one kind of event. Download tasks add to
 * the shared atomics of DownloadProgress; add_chunk also decides which caller should report, and
 * download_report turns the counters into a LaunchProgress with a speed. Deployment reports carry
 * file counts and no bytes. Both pass through emit, where launch_progress_json fixes the key
 * order.
 */
#include "base/progress.h"

#include <algorithm>
#include <limits>

#include "base/event_sink.h"
#include "base/texts.h"
#include "util/placeholder.h"

namespace kestova {
namespace {

constexpr std::uint64_t kChunkReportIntervalMs = 120;
// Speeds over a very short time mislead: 1 MB in 0.1 seconds would show as 10 MB a second. Reports
// before 0.25 seconds carry speed 0 instead.
constexpr double kMinimumSpeedSeconds = 0.25;

void emit(const Events& events, const LaunchProgress& progress) {
    events.emit(kLaunchProgressEvent, launch_progress_json(progress));
}

std::uint64_t bytes_per_second(std::uint64_t bytes, double seconds) {
    if (seconds < kMinimumSpeedSeconds) {
        return 0;
    }
    double speed = static_cast<double>(bytes) / seconds;
    // Written as a negation so that NaN is caught too; converting it to an integer is undefined.
    if (!(speed >= 0)) {
        return 0;
    }
    // 2^64 as a double; anything at or above it saturates.
    if (speed >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(speed);
}

}  // namespace

OrderedJson launch_progress_json(const LaunchProgress& progress) {
    OrderedJson json = OrderedJson::object();
    json["stage"] = progress.stage;
    json["message"] = progress.message;
    json["current"] = progress.current;
    json["total"] = progress.total;
    json["bytesDone"] = progress.bytes_done;
    json["bytesTotal"] = progress.bytes_total;
    json["bytesPerSecond"] = progress.bytes_per_second;
    return json;
}

void emit_launch_progress(const Events& events, std::string_view stage, std::string_view message,
                          std::uint64_t current, std::uint64_t total, std::uint64_t bytes_done,
                          std::uint64_t bytes_total, std::uint64_t bytes_per_second) {
    emit(events, LaunchProgress{std::string(stage), std::string(message), current, total,
                                bytes_done, bytes_total, bytes_per_second});
}

// With 10 files and 3 missing the count starts at 7. The comparison keeps the unsigned subtraction
// from wrapping when missing_files is the larger.
DownloadProgress::DownloadProgress(std::uint64_t bytes_total, std::uint64_t files_total,
                                   std::uint64_t missing_files, Clock::time_point started)
    : bytes_total(bytes_total),
      files_done(missing_files < files_total ? files_total - missing_files : 0),
      files_total(files_total),
      started(started) {}

bool DownloadProgress::add_chunk(std::uint64_t bytes, Clock::time_point now) {
    // Counted before the throttle, so a caller told false still has its bytes in the next report.
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    std::uint64_t now_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    std::uint64_t last = last_emit_ms.load(std::memory_order_relaxed);
    std::uint64_t since = now_ms > last ? now_ms - last : 0;
    if (since < kChunkReportIntervalMs) {
        return false;
    }
    // Callers at 130 and 131 ms may both have read 0; the first stores 130, the second finds 0
    // gone and gets false. The strong form does not fail spuriously, which would lose a report.
    return last_emit_ms.compare_exchange_strong(last, now_ms, std::memory_order_relaxed);
}

void DownloadProgress::add_stored_file() {
    files_done.fetch_add(1, std::memory_order_relaxed);
}

LaunchProgress download_report(const DownloadProgress& progress,
                               DownloadProgress::Clock::time_point now) {
    std::uint64_t done = progress.bytes_done.load(std::memory_order_relaxed);
    double seconds = 0;
    if (now > progress.started) {
        seconds = std::chrono::duration<double>(now - progress.started).count();
    }
    LaunchProgress report;
    report.stage = "download";
    report.message = kDownloadingMessage;
    report.current = progress.files_done.load(std::memory_order_relaxed);
    report.total = progress.files_total;
    // The shown bytes stop at the total while the speed uses the raw count: 1200 received of 1000
    // after 2 seconds shows 1000 at 600 a second.
    report.bytes_done = std::min(done, progress.bytes_total);
    report.bytes_total = progress.bytes_total;
    report.bytes_per_second = bytes_per_second(done, seconds);
    return report;
}

void emit_download_progress(const Events& events, const DownloadProgress& progress) {
    emit(events, download_report(progress, DownloadProgress::Clock::now()));
}

LaunchProgress deploy_report(std::uint64_t done, std::uint64_t total) {
    LaunchProgress report;
    report.stage = "deploy";
    report.message =
        fill_placeholders(kDeployingMessage, {std::to_string(done), std::to_string(total)});
    report.current = done;
    report.total = total;
    return report;
}

// Changes no member, so threads need no lock here, though their reports may arrive out of order.
// The Events object is held by reference and must outlive this one.
void DeployProgress::report(std::uint64_t done) const {
    emit(events_, deploy_report(done, total_));
}

}  // namespace kestova
