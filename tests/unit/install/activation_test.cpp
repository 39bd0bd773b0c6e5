/*
 * Tests what activating an installed mod writes: the mod's two descriptor texts and its entry in
 * the game's mod list. The early tests call the text and list builders by themselves. The later
 * two fill a Journal's env and header by hand, run activate_mod on temporary folders, then pass
 * the same Journal to roll_back_journal and compare the disk with its earlier state. The Journal
 * is the one thing that carries what was written, and what stood there before, from activation to
 * rollback.
 */
#include "install/activation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "deploy/journal_log.h"
#include "deploy/rollback.h"
#include "install/install_record.h"
#include "platform/env.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// The default display name holds the characters a quoted descriptor value cannot carry as they
// are. The expected texts show the result: a double quote becomes a single one, a backslash
// becomes a slash and the control byte becomes a space.
ActivationPlan plan(std::string name = "kestova_fa") {
    return ActivationPlan{"paradox", std::move(name), "Persian \"Fa\" \\ pack\x01", std::nullopt};
}

TEST(ModActivation, DescriptorTextsAreExact) {
    auto p = plan();
    EXPECT_EQ(descriptor_text(p),
              "name=\"Persian 'Fa' / pack \"\n"
              "path=\"mod/kestova_fa\"\n"
              "tags={\n\t\"Translation\"\n}\n");
    // An empty version is still a version and prints its line with empty quotes; the nullopt in
    // the first text left the line out. The inner text also has no path line.
    p.supported_version = "";
    EXPECT_EQ(inner_descriptor_text(p),
              "name=\"Persian 'Fa' / pack \"\n"
              "supported_version=\"\"\n"
              "tags={\n\t\"Translation\"\n}\n");
}

TEST(ModActivation, ModNameRule) {
    // 120 characters is the longest name accepted; the first bad name is one longer.
    EXPECT_TRUE(is_valid_mod_name(std::string(120, 'a')));
    for (std::string bad :
         {std::string(121, 'a'), std::string(), std::string("."), std::string(".."),
          std::string("-a"), std::string(".a"), std::string("a b"), std::string("aف")}) {
        EXPECT_FALSE(is_valid_mod_name(bad)) << bad;
    }
}

TEST(ModActivation, ModListEdits) {
    const std::string entry = "mod/m.mod";
    // With no list on disk, both arrays are created, so the game gets a complete file.
    EXPECT_EQ(encode_dlc_load(edit_dlc_load(std::nullopt, entry)),
              "{\n  \"disabled_dlcs\": [],\n  \"enabled_mods\": [\n    \"mod/m.mod\"\n  ]\n}");
    // An entry that is already listed is not added twice, and keys the edit does not use, such as
    // "z", are carried over.
    auto kept =
        edit_dlc_load(R"({"z":1,"enabled_mods":["mod/m.mod"],"disabled_dlcs":["d"]})", entry);
    EXPECT_EQ(kept["enabled_mods"].size(), 1u);
    EXPECT_EQ(kept["disabled_dlcs"], Json::array({"d"}));
    EXPECT_EQ(kept["z"], 1);
    // A value of the wrong type is replaced by a fresh array. Text that is not a JSON object at
    // all counts as no list, so the result equals the one made from nullopt.
    EXPECT_EQ(edit_dlc_load(R"({"enabled_mods":"x"})", entry)["enabled_mods"],
              Json::array({entry}));
    EXPECT_EQ(edit_dlc_load("[1]", entry), edit_dlc_load(std::nullopt, entry));
    EXPECT_EQ(edit_dlc_load("{oops", entry), edit_dlc_load(std::nullopt, entry));
}

TEST(ModActivation, WritesThroughTheJournalAndRollsBackByteForByte) {
    testing::TempDataRoot home;
    testing::TempFolder game;
    fs::path mods = game.path() / "docs" / "mod";
    fs::create_directories(mods / "kestova_fa");
    // The spacing and the CRLF differ from what encode_dlc_load prints, so the comparison after
    // the rollback passes only if the old bytes come back, not if the old list is encoded again.
    std::string old_list = "{\"enabled_mods\": [\"mod/other.mod\"]}\r\n";
    ASSERT_TRUE(
        home.env()
            .write_file_synced(game.path() / "docs" / "dlc_load.json", old_list, FileMode::Ordinary)
            .ok());

    Journal journal;
    journal.env = &home.env();
    journal.header.session_id = install_session_id(5);
    journal.header.game_id = 5;
    journal.header.main_root = game.path();
    journal.header.mod_root = mods;
    journal.header.persistent = true;
    auto notes = activate_mod(home.env(), journal, mods, plan());
    ASSERT_TRUE(notes.ok()) << notes.error().text();
    // Three files are written: the mod file beside the mod's folder, the descriptor inside it and
    // the list one level above the mod root. The journal ends up with the same number of entries.
    ASSERT_EQ(notes->size(), 3u);
    EXPECT_EQ((*notes)[1], "inner descriptor: " + (mods / "kestova_fa/descriptor.mod").string());
    EXPECT_EQ(*home.env().read_file(mods / "kestova_fa.mod"), descriptor_text(plan()));
    auto list = parse_json(*home.env().read_file(game.path() / "docs/dlc_load.json"));
    EXPECT_EQ((*list)["enabled_mods"], Json::array({"mod/other.mod", "mod/kestova_fa.mod"}));

    // A second write of a journaled target keeps its first backup.
    ASSERT_TRUE(write_activation_file(home.env(), journal, mods / "kestova_fa.mod", "again").ok());
    EXPECT_EQ(journal.entries.size(), 3u);

    // The list existed before and gets its old bytes back; the two descriptors did not, so undoing
    // them means removing them.
    auto report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_EQ(*home.env().read_file(game.path() / "docs/dlc_load.json"), old_list);
    EXPECT_FALSE(fs::exists(mods / "kestova_fa.mod"));
    EXPECT_FALSE(fs::exists(mods / "kestova_fa/descriptor.mod"));

    // The kind is matched with its letter case. An unknown one is a success with no notes, while a
    // bad name under a known kind is an error.
    auto unknown = plan();
    unknown.kind = "Paradox";
    auto skipped = activate_mod(home.env(), journal, mods, unknown);
    ASSERT_TRUE(skipped.ok());
    EXPECT_TRUE(skipped->empty());
    EXPECT_EQ(activate_mod(home.env(), journal, mods, plan("a b")).error().text(),
              "unsafe destination path: mod name: a b");
}

// Activation follows the deployment's rules: a link at a mod file is replaced, never written
// through, and the mod's own folder is found whatever its letter case.
TEST(ModActivation, LinksAreNotFollowedAndTheOwnFolderIsFoundByCase) {
    testing::TempDataRoot home;
    testing::TempFolder game;
    testing::TempFolder outside;
    fs::path mods = game.path() / "docs" / "mod";
    fs::create_directories(mods / "Farsi");
    ASSERT_TRUE(
        home.env()
            .write_file_synced(outside.path() / "theirs.mod", "not ours", FileMode::Ordinary)
            .ok());
    // The link sits exactly where the mod file for "farsi" goes, so writing through it would
    // change theirs.mod.
    fs::create_symlink(outside.path() / "theirs.mod", mods / "farsi.mod");

    Journal journal;
    journal.env = &home.env();
    journal.header.session_id = install_session_id(6);
    journal.header.game_id = 6;
    journal.header.main_root = game.path();
    journal.header.mod_root = mods;
    journal.header.persistent = true;
    auto notes = activate_mod(home.env(), journal, mods, plan("farsi"));
    ASSERT_TRUE(notes.ok()) << notes.error().text();
    EXPECT_EQ(*home.env().read_file(outside.path() / "theirs.mod"), "not ours");
    EXPECT_FALSE(fs::is_symlink(mods / "farsi.mod"));
    EXPECT_TRUE(fs::exists(mods / "Farsi" / "descriptor.mod"));
    EXPECT_FALSE(fs::exists(mods / "farsi"));

    // Rollback must put back the link itself with its old target, not a copy of the file it
    // pointed to.
    auto report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_TRUE(report.unrestored.empty());
    EXPECT_EQ(fs::read_symlink(mods / "farsi.mod"), outside.path() / "theirs.mod");
    EXPECT_FALSE(fs::exists(mods / "Farsi" / "descriptor.mod"));
    EXPECT_EQ(*home.env().read_file(outside.path() / "theirs.mod"), "not ours");

    // The mod's folder as a link out of the mod folder is refused before anything is written.
    fs::remove_all(mods / "Farsi");
    fs::create_directory_symlink(outside.path(), mods / "Farsi");
    // The copy keeps the env and the header but drops the entries and the log, so this run starts
    // with nothing recorded from the run already rolled back.
    Journal again = journal;
    again.entries.clear();
    again.log.reset();
    EXPECT_FALSE(activate_mod(home.env(), again, mods, plan("farsi")).ok());
    EXPECT_FALSE(fs::exists(outside.path() / "descriptor.mod"));
}

}  // namespace
}  // namespace kestova
