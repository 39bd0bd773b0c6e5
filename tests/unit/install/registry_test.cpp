/*
 * Puts the stored list of installed patches and the install journals through their paces, each
 * test in a fresh TempDataRoot so that nothing carries over. Entries from entry_for go in through
 * record_installed_patch, while write_record lays down the journal that backs an install. The
 * reconcile tests set the two against each other: a finished journal restores a lost entry, an
 * entry without a journal goes, and an unfinished journal is rolled back. Calls within a test
 * depend on their order, since later checks read what earlier ones left on disk.
 */
#include "install/registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/protection.h"
#include "base/stage_trace.h"
#include "deploy/journal_log.h"
#include "install/install_record.h"
#include "install/startup_recovery.h"
#include "platform/env.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::TempDataRoot;
using testing::TempFolder;

// Builds an entry in memory without touching the disk: the exe path is merely composed, so a test
// that needs the game to be present must put Game.exe there itself. The package id follows from
// the game, so 7 gives 907 and -3 gives 897.
InstalledPatch entry_for(std::int64_t game, const fs::path& root) {
    InstalledPatch entry;
    entry.game_id = game;
    entry.package_id = 900 + game;
    entry.main_root = root;
    entry.exe = root / "Game.exe";
    entry.install_mode = "copy";
    return entry;
}

TEST(Registry, KeysAreOrderedAsTextAndTheFileIsProtected) {
    TempDataRoot home;
    for (std::int64_t game : {7, 12, -3})
        record_installed_patch(home.env(), entry_for(game, home.path()));
    std::vector<std::int64_t> order;
    for (const auto& entry : list_installed_patches(home.env()))
        order.push_back(entry.game_id);
    // Keys sort as strings: "-3" comes first because '-' precedes the digits, then "12" before "7"
    // because '1' precedes '7'. Numeric order would have been -3, 7, 12.
    EXPECT_EQ(order, (std::vector<std::int64_t>{-3, 12, 7}));
    auto bytes = home.env().read_file(home.path() / "Kestova/installed.dat");
    ASSERT_TRUE(bytes.ok());
    auto plain = unprotect(home.env(), *bytes);
    ASSERT_TRUE(plain.ok());
    // Searching backwards from position 0 can match nowhere but the start, so a result of 0 means
    // the text begins this way. This pins the field order, and that an unset title is written as
    // "" but an unset cover image as null.
    EXPECT_EQ(plain->rfind(R"({"games":{"-3":{"game_id":-3,"title":"","cover_image":null,)", 0),
              0u);
}

TEST(Registry, StrictReadingOfTheStoredText) {
    struct Case {
        const char* text;
        // Games expected after parsing. A text that is refused and a registry without games both
        // count as 0, so the table does not tell them apart.
        std::size_t entries;
    };
    // A missing exe, a field given twice, a null title, 5.0 for an integer, trailing text and a
    // second "games" each leave no entry. A null mod_root is accepted, unlike a null title.
    const Case cases[] = {
        {R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g","exe":"/g/a.exe"}}})", 1},
        {R"({"other":1})", 0},
        {R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g"}}})", 0},
        {R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g","exe":"/g/a","exe":"/b"}}})",
         0},
        {R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g","exe":"/a","title":null}}})",
         0},
        {R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g","exe":"/a","mod_root":null}}})",
         1},
        {R"({"games":{"5":{"game_id":5.0,"package_id":1,"main_root":"/g","exe":"/a"}}})", 0},
        {R"({"games":{}} x)", 0},
        {R"({"games":{},"games":{}})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto registry = parse_registry(c.text);
        EXPECT_EQ(registry ? registry->games.size() : 0u, c.entries);
    }
    // A repeated game key is treated more leniently than a repeated field inside an entry: the
    // later one wins, hence package 2.
    auto repeated =
        parse_registry(R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g","exe":"/a"},)"
                       R"("5":{"game_id":5,"package_id":2,"main_root":"/g","exe":"/a"}}})");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->games.at("5").package_id, 2);
    // Reads the first row of the table without checking the optional, so that row has to stay
    // valid. Fields left out of it come back as empty text, zero or no value.
    auto minimal = parse_registry(cases[0].text)->games.at("5");
    EXPECT_EQ(minimal.title, "");
    EXPECT_EQ(minimal.install_mode, "");
    EXPECT_EQ(minimal.file_count, 0u);
    EXPECT_FALSE(minimal.cover_image.has_value());
}

TEST(Registry, PlainJsonIsReadLikeAProtectedFile) {
    TempDataRoot home;
    // Written as bare JSON with no protection step; finding game 5 afterwards shows that the
    // reader takes both forms.
    put(home.path() / "Kestova/installed.dat",
        R"({"games":{"5":{"game_id":5,"package_id":1,"main_root":"/g","exe":"/g/a.exe"}}})");
    ASSERT_TRUE(find_installed_patch(home.env(), 5).has_value());
}

// A journal "install-{game}" with entries, written as the deployment engine writes one.
Journal write_record(Env& env, std::int64_t game, const fs::path& root, int entries,
                     bool complete) {
    Journal journal;
    journal.env = &env;
    // The session id comes from the game alone, so a second call for the same game names the same
    // journal.
    journal.header.session_id = install_session_id(game);
    journal.header.game_id = game;
    // Differs from the 900 + game that entry_for uses, so a rebuilt entry can be told from a
    // recorded one: for game 3 it is 44 against 903.
    journal.header.package_id = 44;
    journal.header.main_root = root;
    journal.header.persistent = true;
    // The files f0, f1 and so on are listed but never created; what counts later is the number of
    // journal entries.
    for (int i = 0; i < entries; ++i)
        journal.entries.push_back({root / ("f" + std::to_string(i)), {}, {}, EntryState::Deployed});
    EXPECT_TRUE(persist_entry_range(journal, 0, journal.entries.size()).ok());
    // Without this mark the journal looks like that of an install which stopped halfway, which is
    // how the tests imitate a crash.
    if (complete) {
        EXPECT_TRUE(mark_install_complete(journal, StageTrace{}).ok());
    }
    // Closed on both paths, so the code under test does not meet a journal that this helper still
    // holds open.
    close_log(journal);
    return journal;
}

TEST(Reconcile, RebuildsOnlyFinishedInstallsAndDropsEntriesWithoutRecords) {
    TempDataRoot home;
    TempFolder game;
    // Three candidates for the rebuilt exe. Game.EXE is expected, so capitals in the extension do
    // not matter and 5000 bytes are preferred to tool.exe with 1000. The 9000-byte ".exe" must not
    // win: std::filesystem sees it as a name without an extension.
    put(game.path() / "Game.EXE", std::string(5000, 'x'));
    put(game.path() / "tool.exe", std::string(1000, 'x'));
    put(game.path() / ".exe", std::string(9000, 'x'));

    write_record(home.env(), 3, game.path(), 4, false);
    // An unfinished journal is no proof of an install: nothing is rebuilt from it, and the game is
    // listed as unfinished instead.
    EXPECT_EQ(reconcile_install_state(home.env(), 3), ReconcileOutcome::Unchanged);
    EXPECT_FALSE(find_installed_patch(home.env(), 3).has_value());
    ASSERT_EQ(unfinished_installs(home.env()).size(), 1u);
    EXPECT_EQ(unfinished_installs(home.env())[0].game_id, 3);

    write_record(home.env(), 3, game.path(), 4, true);
    EXPECT_TRUE(unfinished_installs(home.env()).empty());
    EXPECT_EQ(reconcile_install_state(home.env(), 3), ReconcileOutcome::Rebuilt);
    auto rebuilt = find_installed_patch(home.env(), 3);
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->exe, game.path() / "Game.EXE");
    EXPECT_EQ(rebuilt->file_count, 4u);
    EXPECT_EQ(rebuilt->install_mode, "copy");
    EXPECT_EQ(rebuilt->package_id, 44);
    // A second pass finds the entry in place and changes nothing, so reconciling can be repeated.
    EXPECT_EQ(reconcile_install_state(home.env(), 3), ReconcileOutcome::Unchanged);

    EXPECT_EQ(patch_status_json(home.env(), 3)["missing"], false);
    // Deleting the exe turns "missing" on but leaves "installed" true, and asking for the status
    // does not drop the entry.
    fs::remove(game.path() / "Game.EXE");
    auto status = patch_status_json(home.env(), 3);
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["missing"], true);
    EXPECT_TRUE(find_installed_patch(home.env(), 3).has_value());
}

TEST(StartupReconcile, ResetsEntriesWithoutRecordsAndRollsBackUnfinishedInstalls) {
    // Three states side by side: game 12 has an entry but no journal, 7 has both, and 30 has an
    // unfinished journal. They share one game folder whose exe exists, so a missing exe cannot be
    // what gets an entry removed.
    TempDataRoot home;
    TempFolder game;
    put(game.path() / "Game.exe", "MZ");
    record_installed_patch(home.env(), entry_for(12, game.path()));  // no record: reset
    record_installed_patch(home.env(), entry_for(7, game.path()));
    write_record(home.env(), 7, game.path(), 1, true);    // consistent
    write_record(home.env(), 30, game.path(), 2, false);  // crashed install, no entry yet
    record_installed_patch(home.env(), entry_for(30, game.path()));

    // Recovery runs before the startup pass and takes away both the entry and the journal of game
    // 30, which leaves game 12 as the single reset below.
    auto rolled_back = recover_unfinished_installs(home.env());
    ASSERT_EQ(rolled_back.size(), 1u);
    // The count is 0 although the journal lists two files, f0 and f1, neither of which exists in
    // the game folder.
    EXPECT_EQ(rolled_back[0], "بازیابی خودکار: 0 فایل بازی به حالت اصلی بازگردانده شد.");
    EXPECT_FALSE(find_installed_patch(home.env(), 30).has_value());
    EXPECT_FALSE(fs::exists(home.path() / "Kestova/installs/install-30.journal"));

    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call because the pass reports twice: a Persian
    // message in the returned list and an English line printed to the console.
    auto reset = reconcile_installs_at_start(home.env());
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(
        reset[0],
        "فارسی‌ساز یکی از بازی‌ها (شناسه 12) ناقص ثبت شده بود و بازنشانی شد. لطفاً از "
        "بخش "
        "«نصب فارسی‌ساز» دوباره نصبش کنید.");
    EXPECT_EQ(printed,
              "[recovery] game 12: translation record was incomplete and has been reset\n");
    EXPECT_TRUE(find_installed_patch(home.env(), 7).has_value());
    EXPECT_FALSE(find_installed_patch(home.env(), 12).has_value());
}

TEST(Reconcile, StatusOfAGameWithNeitherEntryNorRecord) {
    TempDataRoot home;
    record_installed_patch(home.env(), entry_for(9, home.path()));
    // The main folder exists, yet without a journal the entry is dropped. The status of the now
    // unknown game is a full object of nulls, zero and false, not an error.
    EXPECT_EQ(reconcile_install_state(home.env(), 9), ReconcileOutcome::Dropped);
    EXPECT_EQ(dump_compact(patch_status_json(home.env(), 9)),
              R"({"installed":false,"packageId":null,"packageVersion":null,"installedAt":null,)"
              R"("fileCount":0,"mainRoot":null,"missing":false})");
}

TEST(InstalledPatches, StaleEntriesAreDroppedAndTheFileIsWrittenOnlyThen) {
    TempDataRoot home;
    TempFolder game;
    put(game.path() / "Game.exe", "MZ");
    record_installed_patch(home.env(), entry_for(1, game.path()));
    auto path = home.path() / "Kestova/installed.dat";
    // The write time stands as evidence: listing with nothing stale must leave it as it was.
    auto before = fs::last_write_time(path);
    EXPECT_EQ(installed_patches_json(home.env()).size(), 1u);
    EXPECT_EQ(fs::last_write_time(path), before);
    // The folder "gone" is never created, so game 2 is stale. The last check reads the stored list
    // again, to show that the entry left the file and was not just filtered from the answer.
    record_installed_patch(home.env(), entry_for(2, game.path() / "gone"));
    auto answer = installed_patches_json(home.env());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["game_id"], 1);
    EXPECT_EQ(list_installed_patches(home.env()).size(), 1u);
}

}  // namespace
}  // namespace kestova
