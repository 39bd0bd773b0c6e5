/*
 * Checks how play records on disk become upload requests, calling the play functions directly
 * against a fake server. Tests write records with chosen times, run an upload or a whole flush,
 * then compare the request bodies, the records left and the history. Uploading sends only ended
 * records; a flush first trims the folder and closes stale records, so one call can close a record
 * and send it. The client starts signed out, and a test that expects requests has to call sign_in
 * first.
 */
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "base/dev_seams.h"
#include "fake-server/fake_server.h"
#include "platform/env.h"
#include "play/play_clock.h"
#include "play/play_history.h"
#include "play/play_record.h"
#include "play/play_session.h"
#include "play/play_upload.h"
#include "support/fake_server_client.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr const char* kPath = "/api/launcher/playtime";

// Pads the number with 'b' to 32 characters, so id_of(119) is 29 of them followed by 119.
// Different numbers give different ids.
std::string id_of(int n) {
    std::string id = std::to_string(n);
    return std::string(32 - id.size(), 'b') + id;
}

class PlaytimeUpload : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testing::start_fake_server(certs_.path());
        ASSERT_TRUE(server_);
        api_ = testing::fake_server_client(root_.env(), *server_, testing::Session::SignedOut);
        ASSERT_TRUE(api_);
    }
    void sign_in() { testing::sign_in(*server_, *api_); }
    // `count` ended records, the i-th started at 1000 + (count - i) so the scan reverses them.
    void write_ended(int count) {
        for (int i = 0; i < count; ++i) {
            const std::uint64_t start = 1000 + (count - i);
            // The fields are id, game, start, last heartbeat and end; here the last two are equal,
            // and every record lasts 60 seconds.
            ASSERT_TRUE(
                write_play_record(root_.env(), {id_of(i), 5, start, start + 60, start + 60}));
        }
    }
    std::size_t records_left() {
        std::lock_guard lock(playtime_->lock);
        return list_play_records(root_.env()).size();
    }

    testing::TempDataRoot root_;
    // Built from root_, so it has to stay declared after it.
    std::shared_ptr<PlaytimeFolder> playtime_ = std::make_shared<PlaytimeFolder>(root_.env());
    testing::TempFolder certs_;
    std::unique_ptr<fake::FakeServer> server_;
    std::shared_ptr<ApiClient> api_;
};

TEST_F(PlaytimeUpload, NothingEndedSendsNothing) {
    sign_in();
    // No end time means the record is still open, and its old heartbeat does not matter here:
    // uploading alone closes nothing.
    ASSERT_TRUE(write_play_record(root_.env(), {id_of(1), 5, 10, 10, std::nullopt}));
    EXPECT_EQ(upload_play_sessions(*playtime_, *api_), 0u);
    EXPECT_EQ(server_->request_count(kPath), 0u);
    EXPECT_EQ(records_left(), 1u);
}

TEST_F(PlaytimeUpload, BatchesOfFiftyTakenRefusedAndKept) {
    sign_in();
    write_ended(120);
    // The scripted answers are used up in order. A delay of 0 ms lets the first batch succeed, so
    // that the 400 meets the second batch and the 503 the third.
    server_->script(fake::ScriptedFailure::delayed(kPath, 0ms));
    server_->script(fake::ScriptedFailure::with_status(kPath, 400));
    server_->script(fake::ScriptedFailure::with_status(kPath, 503));
    // Only accepted records are counted. The refused batch of 50 is deleted without counting,
    // since a 400 would come again, while the 503 batch stays for a later try: 120 - 50 - 50 = 20.
    EXPECT_EQ(upload_play_sessions(*playtime_, *api_), 50u);
    auto sent = server_->requests_to(kPath);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& request : sent)
        sizes.push_back(parse_json(request.body)->at("sessions").size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    auto first = parse_json(sent[0].body)->at("sessions");
    EXPECT_EQ(first[0]["sessionId"], id_of(119)) << "earliest start first";
    // Record 119 started at 1000 + (120 - 119) = 1001 and ended 60 seconds later, at 1061.
    // Comparing the whole text also shows that no other field is sent.
    EXPECT_EQ(first[0].dump(), "{\"endedAt\":1061,\"gameId\":5,\"seconds\":60,\"sessionId\":\"" +
                                   id_of(119) + "\"}");
    EXPECT_EQ(records_left(), 20u) << "the failed batch stays";

    EXPECT_EQ(upload_play_sessions(*playtime_, *api_), 20u);
    EXPECT_EQ(records_left(), 0u);
}

TEST_F(PlaytimeUpload, SignedOutTouchesNoFile) {
    write_ended(3);
    EXPECT_EQ(playtime_flush(*playtime_, PlayClock(), *api_), 0u);
    EXPECT_EQ(server_->request_count(kPath), 0u);
    EXPECT_EQ(records_left(), 3u);
}

// The flush keeps the 200 latest starts (dropping ended and open ones alike), closes records silent
// for 180 seconds at their last heartbeat (deleting those under 30 seconds) and leaves younger ones
// open.
TEST_F(PlaytimeUpload, FlushBoundsClosesAndUploads) {
    sign_in();
    // The record times are set relative to this reading. The youngest silent record, at 170
    // seconds, leaves 10 seconds for the test to reach the flush before it would count as stale.
    const std::uint64_t now = PlayClock().now();
    // These are open with a heartbeat 10 seconds old, so only the limit of 200 can remove them.
    // With 208 records in all, the 8 earliest starts go: the four ended ones below and numbers 0
    // to 3 of these.
    for (int i = 0; i < 201; ++i)
        ASSERT_TRUE(
            write_play_record(root_.env(), {id_of(i), 5, now - 5000 + i, now - 10, std::nullopt}));
    for (int i = 0; i < 4; ++i)  // the earliest four starts, ended
        ASSERT_TRUE(write_play_record(root_.env(), {id_of(300 + i), 5, 100u + i, 200, 200}));
    ASSERT_TRUE(
        write_play_record(root_.env(), {id_of(1000), 5, now - 700, now - 185, std::nullopt}));
    ASSERT_TRUE(
        write_play_record(root_.env(), {id_of(1001), 5, now - 700, now - 170, std::nullopt}));
    // Silent for 200 seconds, so it is closed, but it lasted only 220 - 200 = 20 seconds and is
    // deleted.
    ASSERT_TRUE(
        write_play_record(root_.env(), {id_of(1002), 5, now - 220, now - 200, std::nullopt}));

    // The four ended records are dropped before the upload, so the single item sent is the record
    // closed here.
    EXPECT_EQ(playtime_flush(*playtime_, PlayClock(), *api_), 1u);
    auto sent = server_->requests_to(kPath);
    ASSERT_EQ(sent.size(), 1u);
    auto item = parse_json(sent[0].body)->at("sessions").at(0);
    EXPECT_EQ(item["sessionId"], id_of(1000));
    // From the start to the last heartbeat: 700 - 185 = 515. The silent time after it is not
    // counted.
    EXPECT_EQ(item["seconds"], 515);
    EXPECT_EQ(item["endedAt"], now - 185);
    auto history = playtime_history(*playtime_, PlayClock(), 5);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["session_id"], id_of(1000));
    EXPECT_EQ(playtime_history(*playtime_, PlayClock(), 6).size(), 0u);

    std::lock_guard lock(playtime_->lock);
    auto left = list_play_records(root_.env());
    // The limit leaves 200, and then 1000 is uploaded and 1002 deleted.
    EXPECT_EQ(left.size(), 198u) << "208 records: the 8 earliest starts and 2 closed ones gone";
    for (const auto& entry : left) {
        EXPECT_FALSE(entry.record.ended_at) << entry.record.id;
        EXPECT_NE(entry.record.id, id_of(1002)) << "under 30 seconds: deleted";
    }
}

// A record a crash left open after the wall clock jumped two days: closed at its last heartbeat
// with the seconds it counted (deleted under 30); one of an older launcher, which counted none,
// by its wall-clock times.
TEST_F(PlaytimeUpload, AStaleRecordIsClosedWithItsCountedSeconds) {
    sign_in();
    const std::uint64_t now = PlayClock().now();
    // The wall-clock span to the last heartbeat is 172800 + 1000 - 600 = 173200 seconds. The case
    // without counted seconds expects 86400, so a span this long is cut to one day.
    const std::uint64_t start = now - 2 * 86400 - 1000;
    struct Case {
        std::optional<std::uint64_t> played;
        std::uint64_t uploaded;  // 0: nothing
    } cases[] = {{120, 120}, {20, 0}, {std::nullopt, 86400}};
    int n = 0;
    for (const Case& c : cases) {
        // The number names the case in failures and also serves as its record id.
        SCOPED_TRACE(++n);
        ASSERT_TRUE(write_play_record(root_.env(),
                                      {id_of(n), 5, start, now - 600, std::nullopt, c.played}));
        // The server's count runs on across the cases, so each one compares with its own starting
        // value.
        const std::size_t before = server_->request_count(kPath);
        EXPECT_EQ(playtime_flush(*playtime_, PlayClock(), *api_), c.uploaded ? 1u : 0u);
        EXPECT_EQ(records_left(), 0u);
        auto history = playtime_history(*playtime_, PlayClock(), 5);
        if (!c.uploaded) {
            EXPECT_EQ(server_->request_count(kPath), before);
            EXPECT_EQ(history.size(), 0u);
            continue;
        }
        ASSERT_EQ(server_->request_count(kPath), before + 1);
        auto item = parse_json(server_->requests_to(kPath).back().body)->at("sessions").at(0);
        EXPECT_EQ(item["seconds"], c.uploaded);
        EXPECT_EQ(item["endedAt"], now - 600);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0]["seconds"], c.uploaded);
        // Empties the history so that the next case counts only its own entry.
        ASSERT_TRUE(
            root_.env().write_file_synced(*playtime_dir(root_.env()) / "history.bin", "[]"));
    }
}

// The wall clock steps an hour ahead while a game runs here (a machine woken from sleep): the
// flush closes the record a crash left, not the running game's, which its own end closes whole.
TEST_F(PlaytimeUpload, FlushLeavesTheRecordOfAGameRunningHere) {
    sign_in();
    const auto clock = std::make_shared<const PlayClock>();
    const std::uint64_t now = clock->now();
    // Stale on either clock, with a heartbeat 185 seconds old before the jump, so it shows that
    // the flush does close what a crash left.
    ASSERT_TRUE(
        write_play_record(root_.env(), {id_of(1), 5, now - 700, now - 185, std::nullopt, 515}));
    auto running = begin_play_session(playtime_, clock, 6, 1);
    ASSERT_TRUE(running);
    // Moves the start back on the clock that measures the session, which makes the game 300
    // seconds old without waiting.
    running->started = play_instant() - 300s;
    DevSeams an_hour_ahead;
    an_hour_ahead.clock_offset_seconds = 3600;

    // On this clock the running game's heartbeat looks about an hour old, far beyond the
    // 180-second limit, yet its record must stay open.
    EXPECT_EQ(playtime_flush(*playtime_, PlayClock(an_hour_ahead, root_.env()), *api_), 1u);
    auto sent = server_->requests_to(kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parse_json(sent[0].body)->at("sessions").at(0)["sessionId"], id_of(1));
    auto open = read_play_record(root_.env(), *play_record_path(root_.env(), running->record_id));
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->ended_at);

    finish_play_session(*running);
    EXPECT_EQ(upload_play_sessions(*playtime_, *api_), 1u);
    auto item = parse_json(server_->requests_to(kPath).back().body)->at("sessions").at(0);
    EXPECT_EQ(item["sessionId"], running->record_id);
    // The 300 seconds set above plus the test's own running time, with 5 seconds of room. The
    // hour's jump must not show up here.
    EXPECT_GE(item["seconds"].get<int>(), 300);
    EXPECT_LE(item["seconds"].get<int>(), 305);
}

}  // namespace
}  // namespace kestova
