/*
 * Checks how progress numbers turn into events: the launch, deploy and download functions each
 * send one JSON payload through an Events object, whose sink the fixture replaces with a recorder.
 * Payloads are compared as text, so key order and messages are part of what is pinned. The tests
 * of DownloadProgress alone pass times in as a start plus an offset, which makes speeds and
 * throttling exact without any sleeping. The last test changes the sink midway and ends with the
 * recorder in place again.
 */
#include "base/progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/event_sink.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadProgress::Clock;

class RecordingSink : public testing::Test {
protected:
    void SetUp() override { record(); }

    // Kept apart from SetUp so that a test which replaced the sink can install the recorder again;
    // entries already recorded stay.
    void record() {
        events.set_sink([this](std::string_view name, const OrderedJson& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(name), dump_compact(payload));
        });
    }

    // Returns a copy made under the lock, so a test can index it without holding the mutex.
    std::vector<std::pair<std::string, std::string>> sent() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    Events events;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(RecordingSink, LaunchProgressKeepsItsKeyOrder) {
    emit_launch_progress(events, "launch", "در حال اجرای بازی…", 1, 1);
    auto sent = this->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "launch-progress");
    EXPECT_EQ(sent[0].second,
              "{\"stage\":\"launch\",\"message\":\"در حال اجرای بازی…\",\"current\":1,\"total\":1,"
              "\"bytesDone\":0,\"bytesTotal\":0,\"bytesPerSecond\":0}");
}

TEST_F(RecordingSink, DeployReportFillsTheTemplate) {
    DeployProgress progress(events, 10);
    progress.report(3);
    auto sent = this->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0].second,
        "{\"stage\":\"deploy\",\"message\":\"در حال نصب فارسی‌ساز (3 از 10)\",\"current\":3,"
        "\"total\":10,\"bytesDone\":0,\"bytesTotal\":0,\"bytesPerSecond\":0}");
}

TEST_F(RecordingSink, DownloadReportSendsTheRecordsNumbers) {
    // The start lies 2 s back, so 500 / 2 = 250 is the highest speed the report can show. The
    // current count of 8 is the 12 files less the 4 passed as third argument.
    const auto started = Clock::now() - 2s;
    DownloadProgress progress(1000, 12, 4, started);
    progress.bytes_done = 500;
    emit_download_progress(events, progress);
    // Read after the report was made, so this span is no shorter than the one used there, and 500
    // divided by it is the lowest speed to accept.
    const std::chrono::duration<double> longest = Clock::now() - started;
    auto sent = this->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].second.starts_with(
        "{\"stage\":\"download\",\"message\":\"در حال دریافت فارسی‌ساز…\",\"current\":8,"
        "\"total\":12,\"bytesDone\":500,\"bytesTotal\":1000,\"bytesPerSecond\":"))
        << sent[0].second;
    // 500 bytes over 2 s and however long the report took to make.
    auto speed = OrderedJson::parse(sent[0].second)["bytesPerSecond"].get<std::uint64_t>();
    EXPECT_GE(speed, static_cast<std::uint64_t>(500 / longest.count()));
    EXPECT_LE(speed, 250u);
}

TEST(DownloadProgress, ReportNumbers) {
    struct Case {
        const char* name;
        std::uint64_t bytes_done;
        std::uint64_t bytes_total;
        Clock::duration elapsed;
        std::uint64_t shown_done;
        std::uint64_t speed;
    };
    // Speed is the full byte count over the elapsed time, truncated, and 0 before 250 ms: 500
    // bytes in 0.25 s give 2000, 1000 bytes in 3 s give 333. The huge count would need four times
    // UINT64_MAX, so its speed must stop at the maximum instead of wrapping.
    const std::vector<Case> cases = {
        {"before a quarter second", 500, 1000, 249ms, 500, 0},
        {"at a quarter second", 500, 1000, 250ms, 500, 2000},
        {"more than expected: capped, speed from the full count", 3000, 1000, 1s, 1000, 3000},
        {"speed truncated", 1000, 5000, 3s, 1000, 333},
        {"clock earlier than start", 500, 1000, -5s, 500, 0},
        {"huge count", UINT64_MAX, UINT64_MAX, 250ms, UINT64_MAX, UINT64_MAX},
    };
    const auto start = Clock::now();
    for (const auto& c : cases) {
        DownloadProgress progress(c.bytes_total, 3, 1, start);
        progress.bytes_done = c.bytes_done;
        auto report = download_report(progress, start + c.elapsed);
        EXPECT_EQ(report.stage, "download") << c.name;
        EXPECT_EQ(report.bytes_done, c.shown_done) << c.name;
        EXPECT_EQ(report.bytes_total, c.bytes_total) << c.name;
        EXPECT_EQ(report.bytes_per_second, c.speed) << c.name;
        EXPECT_EQ(report.current, 2u) << c.name;
        EXPECT_EQ(report.total, 3u) << c.name;
    }
}

TEST(DownloadProgress, FilesDoneStartsAtThePresentCountNotBelowZero) {
    // The third argument is taken from the second: 10 - 3 = 7, while 2 - 5 stops at 0.
    EXPECT_EQ(DownloadProgress(0, 10, 3).files_done, 7u);
    EXPECT_EQ(DownloadProgress(0, 2, 5).files_done, 0u);
    DownloadProgress progress(0, 2, 2);
    progress.add_stored_file();
    EXPECT_EQ(progress.files_done, 1u);
}

TEST(DownloadProgress, ChunkReportsAreThrottledTo120Milliseconds) {
    const auto start = Clock::now();
    DownloadProgress progress(100, 1, 1, start);
    struct Step {
        Clock::duration at;
        bool report;
    };
    // The 120 ms run from the last report, or from the start before the first one: after the
    // report at 120 ms, 239 ms is 1 ms too early and 240 ms reports again.
    const std::vector<Step> steps = {
        {0ms, false},   {119ms, false}, {120ms, true},  {200ms, false},
        {239ms, false}, {240ms, true},  {100ms, false},  // a clock read out of order
    };
    for (const auto& step : steps) {
        EXPECT_EQ(progress.add_chunk(10, start + step.at), step.report)
            << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count();
    }
    // Seven chunks of 10 bytes: a chunk counts even when its report is held back.
    EXPECT_EQ(progress.bytes_done, 70u);
}

TEST_F(RecordingSink, AnEventWithoutASinkIsDroppedAndAThrowingSinkLosesOnlyItsEvent) {
    events.set_sink(nullptr);
    emit_launch_progress(events, "deploy", "dropped", 0, 0);
    events.set_sink([](std::string_view, const OrderedJson&) { throw 1; });
    // The sink throws an int, so a handler for std::exception alone would not be enough in emit.
    EXPECT_NO_THROW(events.emit("thrown", Json::object()));
    record();
    events.emit("kept", Json::object());
    EXPECT_EQ(sent(), (std::vector<std::pair<std::string, std::string>>{{"kept", "{}"}}))
        << "neither event was kept for a later sink";
}

}  // namespace
}  // namespace kestova
