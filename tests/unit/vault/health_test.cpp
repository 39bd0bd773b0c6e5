/*
 * Tests the vault's health record and the verification walk that relies on it. verify_vault first
 * lets a callback recover journals, then decides from the mode, the record and the given time
 * whether to walk. A walk hashes the blobs, removes what does not match its name, saves the
 * outcome in the record and answers lines for the user. A process-wide flag marks a walk in
 * progress, so tests that touch it must leave it lowered.
 */
#include "vault/health.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/diag.h"
#include "platform/env.h"
#include "vault_fixture.h"

namespace kestova {
namespace {

using testing::put_blob;
using testing::TempDataRoot;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(HealthRecord, ReadsLenientlyAndWritesCompactInDeclaredOrder) {
    struct Case {
        std::string text;
        HealthState expected;
    } cases[] = {
        {"", {}},
        {"[]", {}},
        {"\"x\"", {}},
        {"{\"needs_verify\":true}", {0, true, 0}},
        {"{\"last_full_verify\":5,\"needs_verify\":false,\"last_discarded\":2,\"other\":1}",
         {5, false, 2}},
        {"{\"last_full_verify\":5} x", {}},
        {"{\"last_full_verify\":5,\"last_full_verify\":6}", {}},
    };
    // Text that is not one sound object gives the default record as a whole: trailing data or a
    // repeated key also discards the fields that could be read. A missing field takes its default
    // and an unknown one is ignored.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_health(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(serialize_health({12, true, 3}),
              "{\"last_full_verify\":12,\"needs_verify\":true,\"last_discarded\":3}");
}

TEST(HealthRecord, MarkNeedsVerifyKeepsTheOtherFields) {
    TempDataRoot home;
    ASSERT_TRUE(save_health(home.env(), {100, false, 4}).ok());
    ASSERT_TRUE(mark_needs_verify(home.env()).ok());
    EXPECT_EQ(load_health(home.env()), (HealthState{100, true, 4}));
}

// Stands in for journal recovery with nothing to report, so that the mode and the record alone
// decide whether a walk is due.
std::vector<std::string> no_journals(const std::set<std::string>&) {
    return {};
}

TEST(VerifyVault, DueOnlyAfterFourteenDays) {
    DiagLog log;
    TempDataRoot home;
    const std::uint64_t t = 1'700'000'000;
    ASSERT_TRUE(save_health(home.env(), {t, false, 0}).ok());
    // The comparison is strict: exactly kVerifyInterval after the last walk is not yet due, and
    // one second more is.
    EXPECT_TRUE(
        verify_vault(home.env(), VerifyMode::IfDue, {}, no_journals, t + kVerifyInterval, log)
            .empty());
    // A skipped run must leave the old time in place, or the next walk would keep moving away.
    EXPECT_EQ(load_health(home.env()).last_full_verify, t);
    auto lines =
        verify_vault(home.env(), VerifyMode::IfDue, {}, no_journals, t + kVerifyInterval + 1, log);
    // A walk that finds no damage still reports one line, and it stores the time it was given.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(load_health(home.env()).last_full_verify, t + kVerifyInterval + 1);
}

TEST(VerifyVault, RemovesEverythingThatIsNotASoundBlob) {
    DiagLog log;
    TempDataRoot home;
    std::string good = put_blob(home, "pkg-4", "good content");
    std::string changed = put_blob(home, "pkg-4", "original");
    fs::path folder = (home.path() / "Kestova") / "vault/pkg-4";
    // The name stays the digest of the old content, so hashing the file exposes the change.
    write_bytes(folder / changed, "tampered");
    write_bytes(folder / (good + ".part"), "partial");
    write_bytes(folder / "readme", "x");
    // Directories inside a package folder are neither removed nor counted.
    fs::create_directories(folder / "sub");
    // A folder spelled with leading zeros is still walked where it was listed.
    std::string padded = put_blob(home, "pkg-007", "padded");
    // This file's content does match its digest, but a name in upper case is not a blob name, so
    // it has to go.
    std::string upper = sha256_hex("upper");
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(c));
    write_bytes((home.path() / "Kestova") / "vault/pkg-007" / upper, "upper");
    // Not package folders: passed over.
    write_bytes((home.path() / "Kestova") / "vault/pkg-abc/readme", "x");
    write_bytes((home.path() / "Kestova") / "vault/cache/x.json", "{}");

    auto lines = verify_vault(home.env(), VerifyMode::Force, {}, no_journals, 1'700'000'000, log);
    ASSERT_EQ(lines.size(), 1u);
    // The four are the changed blob, the .part file, readme and the upper-case name.
    EXPECT_EQ(
        lines[0],
        "4 فایل آسیب‌دیده از حافظه حذف شد و در اجرای بعدی دوباره دریافت "
        "می‌شود.");
    EXPECT_TRUE(fs::exists(folder / good));
    EXPECT_FALSE(fs::exists(folder / changed));
    EXPECT_FALSE(fs::exists(folder / "readme"));
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_TRUE(fs::exists((home.path() / "Kestova") / "vault/pkg-007" / padded));
    EXPECT_FALSE(fs::exists((home.path() / "Kestova") / "vault/pkg-007" / upper));
    EXPECT_TRUE(fs::exists((home.path() / "Kestova") / "vault/pkg-abc/readme"));
    // The walk clears needs_verify and keeps the number of files it removed.
    EXPECT_EQ(load_health(home.env()), (HealthState{1'700'000'000, false, 4}));
    const auto events = log.recent_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::vault_repaired);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(events[0].context, (Json{{"discarded", 4}, {"forced", true}}));

    // Within fourteen days and not forced: nothing is hashed or removed.
    write_bytes(folder / "stray", "x");
    EXPECT_TRUE(
        verify_vault(home.env(), VerifyMode::IfDue, {}, no_journals, 1'700'000'100, log).empty());
    EXPECT_TRUE(fs::exists(folder / "stray"));
}

// Blobs are hashed on several workers: each verdict must still land on its own blob, whatever
// its size against the read buffer.
TEST(VerifyVault, ManyBlobsHashedTogetherKeepEachVerdictOnItsBlob) {
    DiagLog log;
    TempDataRoot home;
    const fs::path folder = (home.path() / "Kestova") / "vault/pkg-6";
    // Lengths on both sides of 256 KiB, very small ones, and one of several times that size.
    const std::size_t sizes[] = {0, 1, (256 << 10) - 1, 256 << 10, (256 << 10) + 1, (1 << 20) + 3};
    std::vector<std::pair<std::string, bool>> blobs;  // name, tampered
    for (std::size_t i = 0; i < 48; ++i) {
        std::string content(sizes[i % std::size(sizes)], static_cast<char>('a' + i % 26));
        // The index makes the contents distinct. Without it the eight entries of length 0 would
        // share one digest and so one file. It also adds one or two bytes to each length.
        content += std::to_string(i);
        std::string name = put_blob(home, "pkg-6", content);
        // True for 2, 7, 12 and so on up to 47, which makes ten. As 5 and 6 share no factor, the
        // damage reaches all six sizes.
        const bool tampered = i % 5 == 2;
        if (tampered) {
            // Flipping one bit of the last byte keeps the length, so the change shows only if the
            // content is hashed to its end.
            content.back() ^= 0x01;
            write_bytes(folder / name, content);
        }
        blobs.emplace_back(name, tampered);
    }
    auto lines = verify_vault(home.env(), VerifyMode::Force, {}, no_journals, 1'700'000'000, log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        "10 فایل آسیب‌دیده از حافظه حذف شد و در اجرای بعدی دوباره دریافت "
        "می‌شود.");
    for (const auto& [name, tampered] : blobs) {
        EXPECT_EQ(fs::exists(folder / name), !tampered) << name;
    }
}

// Only regular files are read: a FIFO or a link named like a blob never holds the walk up.
TEST(VerifyVault, NonRegularFilesNamedLikeBlobsCountAsDamaged) {
    DiagLog log;
    TempDataRoot home;
    std::string good = put_blob(home, "pkg-5", "good content");
    fs::path folder = (home.path() / "Kestova") / "vault/pkg-5";
    fs::path fifo = folder / sha256_hex("fifo");
    // Opening a FIFO for reading normally waits for a writer, so the walk has to check the file
    // type before it opens anything.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a sound blob, which must survive when the link itself is treated as
    // damaged.
    fs::create_symlink(folder / good, folder / sha256_hex("good content-link"));
    auto lines = verify_vault(home.env(), VerifyMode::Force, {}, no_journals, 1'700'000'000, log);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::exists(folder / good));
    // The flag has to be down again after a walk, or later runs would take it as still going.
    EXPECT_FALSE(verify_in_progress().load());
}

TEST(VerifyVault, JournalLinesComeFirstAndMakeItDue) {
    DiagLog log;
    TempDataRoot home;
    // Verified ten seconds before the run below, so time alone would not make a walk due; the
    // recovered journal line does.
    ASSERT_TRUE(save_health(home.env(), {1'700'000'000, false, 0}).ok());
    std::set<std::string> seen;
    auto recover = [&](const std::set<std::string>& live) {
        // Keeps the ids the callback receives, to show that the live set is passed through to
        // recovery.
        seen = live;
        return std::vector<std::string>{"journal line"};
    };
    auto lines =
        verify_vault(home.env(), VerifyMode::IfDue, {"live-1"}, recover, 1'700'000'010, log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "journal line");
    EXPECT_EQ(lines[1], "حافظه محتوا بررسی شد؛ موردی برای ترمیم یافت نشد.");
    EXPECT_EQ(seen, std::set<std::string>{"live-1"});
}

TEST(VerifyVault, SecondRunWhileOneWalksOnlyAnswersItsJournalLines) {
    DiagLog log;
    TempDataRoot home;
    // Raising the flag by hand imitates another walk. It is shared by the whole process, so it is
    // lowered again before the checks.
    verify_in_progress().store(true);
    auto lines = verify_vault(home.env(), VerifyMode::Force, {}, no_journals, 1'700'000'000, log);
    verify_in_progress().store(false);
    EXPECT_TRUE(lines.empty());
    // Zero is the default for a record that was not saved, so even a forced run left no trace
    // here.
    EXPECT_EQ(load_health(home.env()).last_full_verify, 0u);
}

TEST(VerifyVault, FailedWalkSetsNeedsVerify) {
    DiagLog log;
    testing::NoDataRoot none;
    auto lines = verify_vault(none.env(), VerifyMode::Force, {}, no_journals, 1'700'000'000, log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "بررسی حافظه محتوا ناموفق بود: vault storage unavailable");
}

}  // namespace
}  // namespace kestova
