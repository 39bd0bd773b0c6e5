/*
 * Exercises the life of a play record on disk: written, refreshed by the heartbeat, closed into
 * the history, listed by the scan and turned into upload JSON. The fixture gives each of its tests
 * a fresh temporary data root, and those tests mostly write a record, run one step and read the
 * files back. A record and its session are tied only by the id, from which the file path is
 * derived. Parsing, pruning and upload are tested on values in memory. Tests that close a session
 * compare against the running clock, so they accept a range of seconds.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/dev_seams.h"
#include "base/protection.h"
#include "platform/env.h"
#include "play/play_clock.h"
#include "play/play_history.h"
#include "play/play_record.h"
#include "play/play_session.h"
#include "play/play_upload.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// Pads the number on the left with 'a' to 32 characters, so id_of(12) is thirty 'a's and then
// "12". Digits and 'a' are all hex digits, which keeps the result a valid record id, and different
// non-negative numbers give different ids.
std::string id_of(int n) {
    std::string id = std::to_string(n);
    return std::string(32 - id.size(), 'a') + id;
}

// Leaves the end time and the counted seconds unset, so the length of such a record comes from its
// wall-clock times.
PlayRecord open_record(int n, std::uint64_t started, std::uint64_t seen) {
    return PlayRecord{id_of(n), 7, started, seen, std::nullopt};
}

class PlayFolder : public ::testing::Test {
protected:
    fs::path folder() { return *playtime_dir(files()); }
    Env& files() { return root_.env(); }
    // A session of the record `id` in this folder.
    PlaySession session_of(const std::string& id) {
        // Only the id and the folder are set here. A test that depends on the start instant or the
        // clock has to set them itself before closing the session.
        PlaySession session{id};
        session.folder = std::make_shared<PlaytimeFolder>(files());
        return session;
    }
    testing::TempDataRoot root_;
};

TEST_F(PlayFolder, RecordsRoundTripProtectedOrPlain) {
    PlayRecord record = open_record(1, 100, 160);
    ASSERT_TRUE(write_play_record(files(), record));
    auto path = *play_record_path(files(), record.id);
    EXPECT_EQ(path, folder() / (record.id + ".bin"));
    EXPECT_EQ(read_play_record(root_.env(), path), record);
    // The temporary file must not outlive a successful write.
    EXPECT_FALSE(fs::exists(folder() / (record.id + ".tmp")));

    // Writes the JSON text straight to the path, going around write_play_record, so the reader
    // meets an unprotected file.
    record.ended_at = 200;
    ASSERT_TRUE(files().write_file_synced(path, play_record_json(record)));
    EXPECT_EQ(read_play_record(root_.env(), path), record) << "plain JSON is read too";
    // Compares the whole text, which fixes the key order and shows that unset counted seconds
    // leave no key behind.
    EXPECT_EQ(play_record_json(record),
              "{\"id\":\"" + record.id +
                  "\",\"game_id\":7,\"started_at\":100,\"last_seen\":160,\"ended_at\":200}");
}

// Hex digits of either case, any key order and unknown keys are accepted. An id of 31 digits, a
// game id of zero or below, a missing last_seen and text after the closing brace each make the
// whole record unreadable.
TEST(PlayRecordParse, IdsAndGameIds) {
    struct Case {
        std::string json;
        bool readable;
    } cases[] = {
        {R"({"id":"0123456789abcdef0123456789ABCDEF","game_id":1,"started_at":1,"last_seen":1})",
         true},
        {R"({"last_seen":1,"started_at":1,"game_id":1,"id":"0123456789abcdef0123456789abcdef","x":1})",
         true},
        {R"({"id":"0123456789abcdef0123456789abcde","game_id":1,"started_at":1,"last_seen":1})",
         false},
        {R"({"id":"0123456789abcdef0123456789abcdef","game_id":0,"started_at":1,"last_seen":1})",
         false},
        {R"({"id":"0123456789abcdef0123456789abcdef","game_id":-4,"started_at":1,"last_seen":1})",
         false},
        {R"({"id":"0123456789abcdef0123456789abcdef","game_id":1,"started_at":1})", false},
        {R"({"id":"0123456789abcdef0123456789abcdef","game_id":1,"started_at":1,"last_seen":1} x)",
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_play_record(c.json).has_value(), c.readable) << c.json;
}

TEST_F(PlayFolder, PathsStayInsideTheFolder) {
    EXPECT_EQ(play_record_path(files(), "../../../../../../../../../etc/x"), std::nullopt);
    EXPECT_EQ(play_record_path(files(), "aaaaaaaaaaaaaaa/aaaaaaaaaaaaaaaa"), std::nullopt);
    // Thirty letters and two dots make the full 32 characters, so a check of the length alone
    // would let this through.
    EXPECT_EQ(play_record_path(files(), std::string(30, 'a') + ".."), std::nullopt);
    auto id = new_record_id();
    ASSERT_TRUE(id);
    EXPECT_TRUE(valid_record_id(*id));
    // The parser takes upper-case digits too, so the lower case of new ids needs its own check.
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Closing: under 30 seconds is deleted, 30 or more stays ended and enters the history capped at
// a day; the clock going back keeps last_seen; a second close changes nothing.
TEST_F(PlayFolder, FinishingASession) {
    // Read once, so all cases share one base. The close reads the time again later, which is why
    // the results below may run slightly over.
    const std::uint64_t now = PlayClock().now();
    // The last case has a last_seen 500 seconds in the future, as if the clock had gone back
    // since. The close keeps it as the end, so the length is (now + 500) - (now - 50) = 550. The
    // 25-second case leaves five seconds of slack before it would reach the limit of 30.
    struct Case {
        std::uint64_t started, seen;
        bool kept;
        std::uint64_t seconds;
    } cases[] = {
        {now - 25, now - 25, false, 0},
        {now - 30, now - 30, true, 30},  // a second may pass before the close
        {now - 100000, now - 100000, true, 86400},
        {now - 50, now + 500, true, 550},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh id for each case, because the history keeps growing in the same folder and is
        // searched by session id.
        PlayRecord record = open_record(++n, c.started, c.seen);
        ASSERT_TRUE(write_play_record(files(), record));
        PlaySession session = session_of(record.id);
        finish_play_session(session);
        finish_play_session(session);
        EXPECT_TRUE(session.stop_flag->load());
        auto path = *play_record_path(files(), record.id);
        EXPECT_EQ(fs::exists(path), c.kept) << n;
        auto history = read_play_history(files());
        auto found = std::find_if(history.begin(), history.end(),
                                  [&](const PlayEvent& e) { return e.session_id == record.id; });
        if (!c.kept) {
            EXPECT_EQ(found, history.end());
            continue;
        }
        ASSERT_NE(found, history.end());
        EXPECT_GE(found->seconds, c.seconds) << n;
        // Two seconds of tolerance for the time between reading now and the close.
        EXPECT_LE(found->seconds, c.seconds + 2) << n;
        auto ended = read_play_record(root_.env(), path);
        ASSERT_TRUE(ended && ended->ended_at);
        EXPECT_GE(*ended->ended_at, c.seen);
        // The close moves last_seen forward to the end time, so both fields agree in an ended
        // record.
        EXPECT_EQ(ended->last_seen, *ended->ended_at);
    }
    // Four cases less the deleted one leave three. A second entry from the repeated close would
    // raise the count.
    EXPECT_EQ(read_play_history(files()).size(), 3u) << "each session once";
}

TEST_F(PlayFolder, HeartbeatEndsWhenItsRecordIsGone) {
    std::atomic<bool> stop{false};
    PlayRecord record = open_record(1, 10, 10);
    ASSERT_TRUE(write_play_record(files(), record));
    const PlayClock clock;
    PlaytimeFolder playtime(files());
    EXPECT_TRUE(refresh_play_record(playtime, clock, record.id, play_instant(), stop));
    // The clock is read again after the refresh and may have ticked once since, hence the one
    // second off.
    EXPECT_GE(read_play_record(root_.env(), *play_record_path(files(), record.id))->last_seen,
              clock.now() - 1);
    fs::remove(*play_record_path(files(), record.id));
    EXPECT_FALSE(refresh_play_record(playtime, clock, record.id, play_instant(), stop));
    EXPECT_FALSE(fs::exists(*play_record_path(files(), record.id))) << "not made again";
    // The record is put back after the flag is set, so only the flag can explain the refusal.
    stop = true;
    ASSERT_TRUE(write_play_record(files(), record));
    EXPECT_FALSE(refresh_play_record(playtime, clock, record.id, play_instant(), stop));
}

TEST(PlayHistoryPrune, ThirtyDaysAndTheNewestSixHundred) {
    const std::uint64_t now = 10'000'000;
    // The age limit is inclusive: an event exactly kHistoryDays old stays and one a second older
    // goes. The list starts newest first, so finding "edge" in front also proves the sort.
    std::vector<PlayEvent> dated = {{"newest", 1, now, 30},
                                    {"edge", 1, now - kHistoryDays, 30},
                                    {"old", 1, now - kHistoryDays - 1, 30}};
    prune_play_history(dated, now);
    ASSERT_EQ(dated.size(), 2u);
    EXPECT_EQ(dated[0].session_id, "edge") << "exactly 30 days stays; sorted by end";

    // The 600 events end between now - 1000 and now - 401. With the two appended ones there are
    // 602, so two must go: "oldest" at now - 5000 and id_of(0) at now - 1000. Appending "oldest"
    // last means that trimming by position without sorting would drop the wrong ones.
    std::vector<PlayEvent> events;
    for (int i = 0; i < 600; ++i)
        events.push_back({id_of(i), 1, now - 1000 + i, 30});
    events.push_back({"newest", 1, now, 30});
    events.push_back({"oldest", 1, now - 5000, 30});
    prune_play_history(events, now);
    ASSERT_EQ(events.size(), 600u);
    EXPECT_EQ(events.back().session_id, "newest");
    EXPECT_EQ(events.front().session_id, id_of(1)) << "the appended oldest and the first go";
}

TEST_F(PlayFolder, ScanKeepsHistoryAndForeignNamesDeletesLeftovers) {
    ASSERT_TRUE(files().write_file_synced(folder() / "history.bin", "[]"));
    // The extension is matched by case, so a valid id with ".BIN" counts as a foreign file and is
    // left alone.
    ASSERT_TRUE(files().write_file_synced(folder() / (id_of(1) + ".BIN"), "x"));
    ASSERT_TRUE(files().write_file_synced(folder() / "noextension", "x"));
    // This name is a proper record name but the content cannot be read, so the scan deletes it, as
    // it does the half-written ".tmp" below.
    ASSERT_TRUE(files().write_file_synced(folder() / (id_of(2) + ".bin"), "corrupt"));
    ASSERT_TRUE(files().write_file_synced(folder() / (id_of(3) + ".tmp"), "partial"));
    // The later start is written first, so the order of writing cannot pass for the expected
    // order.
    ASSERT_TRUE(write_play_record(files(), open_record(5, 300, 300)));
    ASSERT_TRUE(write_play_record(files(), open_record(4, 200, 200)));
    std::vector<ScanEntry> entries;
    {
        // The folder's lock is held for the whole scan, which deletes files as well as reading
        // them. The block releases it before the checks.
        PlaytimeFolder playtime(files());
        std::lock_guard lock(playtime.lock);
        entries = list_play_records(files());
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].record.id, id_of(4)) << "oldest start first";
    EXPECT_TRUE(fs::exists(folder() / "history.bin"));
    EXPECT_TRUE(fs::exists(folder() / (id_of(1) + ".BIN")));
    EXPECT_TRUE(fs::exists(folder() / "noextension"));
    EXPECT_FALSE(fs::exists(folder() / (id_of(2) + ".bin")));
    EXPECT_FALSE(fs::exists(folder() / (id_of(3) + ".tmp")));
}

TEST(UploadItem, KeysInByteOrderSecondsCapped) {
    // From 100 to 100200 is 100100 seconds, which the upload cuts to one day, 86400. The end time
    // is sent uncut.
    PlayRecord ended{id_of(1), 9, 100, 100200, 100200};
    EXPECT_EQ(
        upload_item(ended).dump(),
        "{\"endedAt\":100200,\"gameId\":9,\"seconds\":86400,\"sessionId\":\"" + id_of(1) + "\"}");
}

TEST(PlayRecordParse, CountedSecondsComeLastAndOnlyWhenKnown) {
    // The counted 55 seconds differ from the wall-clock 200 - 100 = 100, so the duration shows
    // which source was used.
    PlayRecord counted{id_of(1), 7, 100, 160, 200, 55};
    EXPECT_EQ(play_record_json(counted),
              "{\"id\":\"" + counted.id +
                  "\",\"game_id\":7,\"started_at\":100,\"last_seen\":160,\"ended_at\":200,"
                  "\"played_seconds\":55}");
    EXPECT_EQ(parse_play_record(play_record_json(counted)), counted);
    EXPECT_EQ(record_duration(counted), 55u);
    PlayRecord older = counted;
    older.played_seconds.reset();
    EXPECT_EQ(record_duration(older), 100u) << "a record without them: its wall-clock length";
    // A count of the wrong type is dropped, but it does not cost the rest of the record.
    auto odd = parse_play_record("{\"id\":\"" + counted.id +
                                 "\",\"game_id\":7,\"started_at\":1,\"last_seen\":1,"
                                 "\"played_seconds\":\"x\"}");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->played_seconds, std::nullopt);
}

// While the wall clock jumps two days ahead and then an hour back, the heartbeat and the close
// count the seconds played on the monotonic clock and never move last_seen back.
TEST_F(PlayFolder, WallClockStepsMoveNoCountedSecond) {
    testing::TempFolder steps;
    const fs::path step_file = steps.path() / "step";
    DevSeams seams;
    seams.clock_step_file = step_file;
    const auto clock = std::make_shared<const PlayClock>(seams, files());
    // Taken before the step file is written, so it is the unshifted base for the checks below.
    const std::uint64_t start = clock->now();
    PlayRecord record{id_of(1), 7, start, start, std::nullopt, 0};
    ASSERT_TRUE(write_play_record(files(), record));
    const auto path = *play_record_path(files(), record.id);
    PlaySession session = session_of(record.id);
    // Placing the start 90 seconds back on the monotonic clock gives a known count without
    // waiting. Heartbeat and close both measure from this instant, and the upper bound of 95
    // leaves room for a slow run.
    session.started = play_instant() - std::chrono::seconds(90);
    session.clock = clock;
    std::atomic<bool> stop{false};

    // Two days, 2 * 86400 seconds. Counting by the wall clock would add all of them to the played
    // time.
    ASSERT_TRUE(files().write_file_synced(step_file, "172800"));
    ASSERT_TRUE(refresh_play_record(*session.folder, *clock, record.id, session.started, stop));
    const PlayRecord ahead = *read_play_record(root_.env(), path);
    EXPECT_GE(ahead.last_seen, start + 172800);
    ASSERT_TRUE(ahead.played_seconds);
    EXPECT_GE(*ahead.played_seconds, 90u);
    EXPECT_LE(*ahead.played_seconds, 95u);

    ASSERT_TRUE(files().write_file_synced(step_file, "-3600"));
    ASSERT_TRUE(refresh_play_record(*session.folder, *clock, record.id, session.started, stop));
    // The clock now reads earlier than the stored value, so the heartbeat must keep what it had.
    EXPECT_EQ(read_play_record(root_.env(), path)->last_seen, ahead.last_seen);
    finish_play_session(session);
    const PlayRecord ended = *read_play_record(root_.env(), path);
    // The end is the kept last_seen, not the earlier time the clock shows at the close.
    EXPECT_EQ(ended.ended_at, ahead.last_seen);
    ASSERT_TRUE(ended.played_seconds);
    EXPECT_GE(*ended.played_seconds, *ahead.played_seconds);
    EXPECT_LE(*ended.played_seconds, 95u);
    auto history = read_play_history(files());
    ASSERT_EQ(history.size(), 1u);
    // The history takes the counted seconds. The wall-clock length is over two days and would have
    // been capped at 86400 instead.
    EXPECT_EQ(history[0].seconds, *ended.played_seconds);
}

}  // namespace
}  // namespace kestova
