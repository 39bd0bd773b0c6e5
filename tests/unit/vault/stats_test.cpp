/*
 * Tests the vault's size and status figures and the emptying of the vault. Clearing is refused
 * while a game runs, while a VaultUse object is alive or while a verification is under way, and a
 * refusal leaves the files in place. Otherwise it answers the number of bytes freed. The tests
 * also run it against a concurrent writer and from inside a verification, where the order of
 * events matters.
 */
#include "vault/stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/diag.h"
#include "vault/health.h"
#include "vault/store_lock.h"
#include "vault/texts.h"
#include "vault_fixture.h"

namespace kestova {
namespace {

using testing::TempDataRoot;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(VaultStats, FreshVaultIsCreatedAndEmpty) {
    TempDataRoot home;
    // The journal count comes from the callback, so any fixed number shows that it is passed
    // through.
    VaultStats stats = read_vault_stats(home.env(), [] { return std::uint64_t{2}; });
    EXPECT_EQ(stats.bytes, 0u);
    EXPECT_EQ(stats.pending_journals, 2u);
    EXPECT_FALSE(stats.verifying);
    EXPECT_TRUE(fs::is_directory((home.path() / "Kestova") / "vault"));
}

TEST(VaultStats, SizeCountsFilesAndNotWhatLinksPointTo) {
    TempDataRoot home;
    fs::path vault = (home.path() / "Kestova") / "vault";
    write_bytes(vault / "pkg-1/a", std::string(10, 'x'));
    write_bytes(vault / "cache/b.json", std::string(5, 'x'));
    write_bytes(home.path() / "elsewhere/big", std::string(1000, 'x'));
    // The link leads to 1000 bytes outside the vault. Following it would give 1015 or more instead
    // of 10 + 5 = 15.
    fs::create_directory_symlink(home.path() / "elsewhere", vault / "link");
    EXPECT_EQ(*vault_size(home.env()), 15u);
}

TEST(ClearVault, RefusedWhileAGameRuns) {
    TempDataRoot home;
    write_bytes((home.path() / "Kestova") / "vault/pkg-1/a", "abc");
    auto result = clear_vault(home.env(), GameActivity::SomeRunning);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        clear_vault_text(result.error()),
        "تا زمانی که بازی در حال اجراست نمی‌توان حافظه را پاک کرد.");
    EXPECT_TRUE(fs::exists((home.path() / "Kestova") / "vault/pkg-1/a"));
}

// Something writing into the vault while it is emptied: the answer is the busy text (or
// success), never the system's English text.
TEST(ClearVault, RacingAWriterAnswersTheBusyText) {
    TempDataRoot home;
    const fs::path package = home.path() / "Kestova/vault/pkg-9";
    const std::string busy = kVaultInUseText;
    // Shared by two threads, so it has to be atomic for the writer to see the change without a
    // data race.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The file names repeat after 64, which bounds the folder's size. The folder is made anew
        // in each turn because clearing may just have removed it.
        for (int n = 0; !stop.load(); ++n) {
            // The error_code form matters: an exception leaving this thread would end the whole
            // test program.
            std::error_code ec;
            fs::create_directories(package / "deep", ec);
            std::ofstream(package / "deep" / std::to_string(n % 64)) << "x";
        }
    });
    int busy_answers = 0;
    for (int round = 0; round < 200; ++round) {
        auto answer = clear_vault(home.env(), GameActivity::NoneRunning);
        // Which side wins a round depends on timing, so success is accepted too and only the text
        // of a refusal is checked.
        if (!answer) {
            EXPECT_EQ(clear_vault_text(answer.error()), busy);
            ++busy_answers;
        }
    }
    // The writer loops until this is set, so joining first would wait for ever.
    stop.store(true);
    writer.join();
    // The count is recorded and not asserted, as a run without any collision is also valid.
    RecordProperty("busy_answers", busy_answers);
}

// An install and a verification each rely on the blobs until they end.
TEST(ClearVault, RefusedWhileAnInstallOrAVerificationUsesTheVault) {
    TempDataRoot home;
    const fs::path blob = (home.path() / "Kestova") / "vault/pkg-1/a";
    write_bytes(blob, "abc");
    {
        // The vault counts as in use for as long as this object lives, so the inner block ends the
        // use before the next part.
        const VaultUse install;
        auto answer = clear_vault(home.env(), GameActivity::NoneRunning);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(clear_vault_text(answer.error()),
                  "حافظه در حال استفاده است؛ پس از پایان نصب دوباره تلاش کنید.");
        EXPECT_TRUE(fs::exists(blob));
    }
    // Stays empty until the callback runs, which lets the test tell a call that was not made from
    // one that was refused.
    std::optional<Result<std::uint64_t, ClearVaultError>> during;
    DiagLog log;
    (void)verify_vault(
        home.env(), VerifyMode::Force, {},
        [&](const std::set<std::string>&) {
            // Recovery runs inside verify_vault, so clearing from here meets a verification in
            // progress without threads or timing.
            during.emplace(clear_vault(home.env(), GameActivity::NoneRunning));
            return std::vector<std::string>{};
        },
        1'700'000'000, log);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(clear_vault_text(during->error()), kVaultInUseText);
    // The file a has no blob name, so the walk already removed it and 0 bytes remain to free. The
    // 99 keeps a refusal from passing as 0.
    EXPECT_EQ(clear_vault(home.env(), GameActivity::NoneRunning).value_or(99), 0u)
        << "the walk removed a";
}

TEST(ClearVault, EmptiesTheVaultButKeepsTheHealthRecord) {
    TempDataRoot home;
    ASSERT_TRUE(save_health(home.env(), {9, false, 0}).ok());
    write_bytes((home.path() / "Kestova") / "vault/pkg-1/a", "abc");
    write_bytes((home.path() / "Kestova") / "vault/state/s.json", "{}");
    auto freed = clear_vault(home.env(), GameActivity::NoneRunning);
    ASSERT_TRUE(freed.ok());
    // Three bytes of abc and two of {} make 5; folders add nothing.
    EXPECT_EQ(*freed, 5u);
    EXPECT_TRUE(fs::is_empty((home.path() / "Kestova") / "vault"));
    // The vault folder is empty and the record still loads, so the record is kept outside that
    // folder.
    EXPECT_EQ(load_health(home.env()).last_full_verify, 9u);
    // Clearing an empty vault succeeds and frees nothing.
    EXPECT_EQ(*clear_vault(home.env(), GameActivity::NoneRunning), 0u);
}

}  // namespace
}  // namespace kestova
