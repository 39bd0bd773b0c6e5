/*
 * Checks the journal's byte format from both sides: the text the encoders produce, and what
 * parse_journal_bytes makes of bytes put together by hand. Test data begins as JSON from kHeader
 * or entry_record, goes through frame and is joined behind the four bytes KVJ2, so a test can
 * damage exactly one piece. The parser then reads everything, stops at a bad end and keeps what
 * came before, or fails with Corrupt. The last tests cover the unframed whole-file JSON form and a
 * file that does not exist.
 */
#include <gtest/gtest.h>

#include "deploy/journal.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

// Builds one record as it lies in the file: four length bytes, lowest first, then the payload. For
// 1000 bytes n is 0x3e8, giving e8 03 00 00; the cast to char keeps the low eight bits of each
// shift.
std::string frame(const std::string& payload) {
    std::string out;
    auto n = static_cast<std::uint32_t>(payload.size());
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<char>(n >> s));
    return out + payload;
}

// Also serves as the expected encoder output, so key order and the written-out nulls matter here
// byte for byte.
const std::string kHeader =
    R"({"k":"h","session_id":"s","game_id":-3,"package_id":9,"main_root":"/g","mod_root":null,"mod_subdir":null,"restore_on_exit":true,"persistent":false})";

// State and target go in without JSON escaping, which lets a test plant a raw control byte inside
// a state; a caller with a quote in its text has to escape it first.
std::string entry_record(int i, const std::string& state, const std::string& target = "/g/a") {
    return R"({"k":"e","v":[{"i":)" + std::to_string(i) + R"(,"target_path":")" + target +
           R"(","backup_path":null,"original_sha256":null,"state":")" + state + R"("}]})";
}

TEST(JournalFormat, EncodesKeysInDeclaredOrder) {
    Header header;
    header.session_id = "s";
    header.game_id = -3;
    header.package_id = 9;
    header.main_root = "/g";
    header.restore_on_exit = true;
    EXPECT_EQ(*encode_header_record(header), kHeader);

    JournalEntry entry{"/g/a \"q\"", std::filesystem::path("/b/x"), std::string(64, 'a'),
                       EntryState::BackedUp};
    EXPECT_EQ(*encode_entries_record({{3, entry}}),
              R"({"k":"e","v":[{"i":3,"target_path":"/g/a \"q\"","backup_path":"/b/x",)"
              R"("original_sha256":")" +
                  std::string(64, 'a') + R"(","state":"BackedUp"}]})");

    // The byte 0xff cannot occur in UTF-8, so this root has no JSON form and the encoder must
    // return an error instead of a record.
    header.main_root = std::string("/g/\xff");
    EXPECT_EQ(encode_header_record(header).error().kind, JournalError::Kind::Corrupt);
}

// The entries count is compared only when ok is true; a case with ok false must fail with Corrupt,
// whatever its count says.
struct ReadCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::size_t entries;
};

TEST(JournalFormat, ReadingRulesForDamageAndRepeats) {
    Env files;
    const std::string magic = "KVJ2";
    const std::string h = frame(kHeader);
    std::string long_length = std::string("\xe8\x03\x00\x00", 4) + std::string(10, 'x');  // 1000
    std::string header_k_twice = kHeader;
    // Position 1 is just behind the opening brace. Both k values are the same, so it is the
    // repetition alone that must stop the reader.
    header_k_twice.insert(1, R"("k":"h",)");
    std::string header_k_last =
        R"({"session_id":"s","game_id":1,"package_id":2,"main_root":"/g","extra":[1],"k":"h"})";
    // The place of a bad record decides its effect: as the last one it ends the reading and
    // earlier entries stand, but with more data behind it the file is Corrupt. A length may run
    // past the end, as 1000 does, yet 01 00 00 04 is 0x04000001, or 67108865, one over 64 MiB, and
    // fails even there. Index 5 alone gives six entries because slots 0 to 4 are filled in.
    std::vector<ReadCase> cases = {
        {"empty file", "", false, 0},
        {"only magic", magic, false, 0},
        {"magic and three bytes", magic + "abc", false, 0},
        {"header and stray bytes", magic + h + "abc", true, 0},
        {"length past the end", magic + h + frame(entry_record(0, "Planned")) + long_length, true,
         1},
        // A crash only ever cuts the end (or leaves zeros where the file grew before its data):
        // damage with more data after it is corruption, not a torn tail.
        {"zeros where a crash grew the file",
         magic + h + frame(entry_record(0, "Planned")) + std::string(300, '\0'), true, 1},
        {"zero length before more data",
         magic + h + std::string(4, '\0') + frame(entry_record(0, "Planned")), false, 0},
        {"oversized length", magic + h + std::string("\x01\x00\x00\x04", 4) + "x", false, 0},
        {"damaged record before a whole one",
         magic + h + frame(entry_record(0, "Plan\001ed")) + frame(entry_record(1, "Planned")),
         false, 0},
        {"repeated unlisted key reads",
         magic + h +
             frame(R"({"k":"e","x":1,"x":2,"v":[{"i":0,"y":0,"y":1,"target_path":"/g/a",)"
                   R"("backup_path":null,"original_sha256":null,"state":"Planned"}]})"),
         true, 1},
        {"repeated listed key stops",
         magic + h + frame(entry_record(0, "Planned")) +
             frame(R"({"k":"e","v":[{"i":1,"i":1,"target_path":"/g/a","backup_path":null,)"
                   R"("original_sha256":null,"state":"Planned"}]})"),
         true, 1},
        {"entries before header", magic + frame(entry_record(0, "Planned")) + h, false, 0},
        {"index 5 on a fresh journal", magic + h + frame(entry_record(5, "Deployed")), true, 6},
        {"header with k last and extra key", magic + frame(header_k_last), true, 0},
        {"k twice stops", magic + h + frame(entry_record(0, "Planned")) + frame(header_k_twice),
         true, 1},
        {"lower-case state stops", magic + h + frame(entry_record(0, "planned")), true, 0},
        {"index above the cap stops",
         magic + h + frame(entry_record(0, "Planned")) + frame(entry_record(16777217, "Planned")),
         true, 1},
        {"garbage payload stops", magic + h + frame("not json"), true, 0},
        {"whole file with trailing text",
         kHeader.substr(0, kHeader.size() - 1) + R"(,"entries":[]} x)", false, 0},
    };
    for (const auto& c : cases) {
        auto journal = parse_journal_bytes(files, c.bytes);
        EXPECT_EQ(journal.ok(), c.ok) << c.name;
        if (!journal.ok()) {
            EXPECT_EQ(journal.error().kind, JournalError::Kind::Corrupt) << c.name;
            continue;
        }
        EXPECT_EQ(journal->entries.size(), c.entries) << c.name;
        // Parsing only fills in data; it does not tie the journal to a log.
        EXPECT_EQ(journal->log, nullptr);
    }
}

TEST(JournalFormat, LaterRecordsWinAndSecondHeaderStartsOver) {
    Env files;
    const std::string h = frame(kHeader);
    auto journal = parse_journal_bytes(files, "KVJ2" + h + frame(entry_record(2, "BackedUp")) +
                                                  frame(entry_record(2, "Deployed", "/g/b")));
    ASSERT_TRUE(journal.ok());
    // Index 2 needs slots 0 and 1 before it, and no record names those, so they stay Planned with
    // an empty path. Code that walks a loaded journal has to expect such gaps.
    ASSERT_EQ(journal->entries.size(), 3u);
    EXPECT_EQ(journal->entries[0].state, EntryState::Planned);
    EXPECT_TRUE(journal->entries[0].target_path.empty());
    EXPECT_EQ(journal->entries[2].state, EntryState::Deployed);
    EXPECT_EQ(journal->entries[2].target_path, "/g/b");
    EXPECT_EQ(journal->header.game_id, -3);
    EXPECT_TRUE(journal->header.restore_on_exit);
    EXPECT_FALSE(journal->header.persistent);

    std::string second = kHeader;
    // The quotes are part of the search, so it passes over the key session_id and hits the value.
    second.replace(second.find("\"s\""), 3, "\"t\"");
    journal = parse_journal_bytes(files, "KVJ2" + h + frame(entry_record(0, "Planned")) +
                                             frame(second) + frame(entry_record(1, "Planned")));
    ASSERT_TRUE(journal.ok());
    EXPECT_EQ(journal->header.session_id, "t");
    EXPECT_EQ(journal->entries.size(), 2u);
}

// The folders a deployment makes ride in Entries records of their own, which a reader without
// the key takes for empty ones; a journal without them reads as it always did.
TEST(JournalFormat, MadeFoldersAddUpAcrossRecordsAndOldJournalsHaveNone) {
    Env files;
    auto folders = encode_folders_record({"/g/New", "/g/New/Deep \"q\""});
    ASSERT_TRUE(folders.ok());
    EXPECT_EQ(*folders, R"({"k":"e","v":[],"folders":["/g/New","/g/New/Deep \"q\""]})");
    const std::string h = frame(kHeader);
    // Folders add up in file order and a folder record adds no entry, so the first case ends with
    // three folders and one entry. In the last case the number 1 spoils only the final record, and
    // the entry before it survives.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::filesystem::path> folders;
        std::size_t entries;
    } cases[] = {
        {"two records",
         "KVJ2" + h + frame(*folders) + frame(entry_record(0, "Deployed")) +
             frame(R"({"k":"e","v":[],"folders":["/g/Z"]})"),
         {"/g/New", "/g/New/Deep \"q\"", "/g/Z"},
         1},
        {"a journal of an earlier version", "KVJ2" + h + frame(entry_record(0, "Deployed")), {}, 1},
        {"a folder that is no text ends the reading",
         "KVJ2" + h + frame(entry_record(0, "Deployed")) +
             frame(R"({"k":"e","v":[],"folders":[1]})"),
         {},
         1},
    };
    for (const auto& c : cases) {
        auto journal = parse_journal_bytes(files, c.bytes);
        ASSERT_TRUE(journal.ok()) << c.name;
        EXPECT_EQ(journal->made_folders, c.folders) << c.name;
        EXPECT_EQ(journal->entries.size(), c.entries) << c.name;
    }
}

TEST(JournalFormat, HeaderDefaultsAndIntegerRanges) {
    Env files;
    auto journal = parse_journal_bytes(
        files,
        "KVJ2" +
            frame(
                R"({"k":"h","session_id":"s","game_id":-9223372036854775808,"package_id":1,"main_root":"/g"})"));
    ASSERT_TRUE(journal.ok());
    EXPECT_TRUE(journal->header.restore_on_exit);
    EXPECT_FALSE(journal->header.persistent);
    EXPECT_EQ(journal->header.game_id, INT64_MIN);
    // One above the upper 64-bit limit, a fraction and a quoted number are each refused, not
    // clamped, rounded or converted. The header is the only record here, so once it is lost there
    // is nothing to keep and the whole read fails.
    for (const char* bad :
         {R"("game_id":9223372036854775808)", R"("game_id":1.5)", R"("game_id":"1")"}) {
        std::string header = R"({"k":"h","session_id":"s",)" + std::string(bad) +
                             R"(,"package_id":1,"main_root":"/g"})";
        EXPECT_FALSE(parse_journal_bytes(files, "KVJ2" + frame(header)).ok()) << bad;
    }
}

TEST(JournalFormat, WholeFileFormReadsPlainJson) {
    Env files;
    // This form has no magic, no lengths, no k and no i; the single entry lands in slot 0. White
    // space after the closing brace is accepted, unlike the stray x of the trailing-text case
    // above.
    std::string whole =
        R"({"entries":[{"target_path":"/g/a","backup_path":"/b/1","original_sha256":null,"state":"BackedUp"}],)"
        R"("session_id":"old","game_id":1,"package_id":2,"main_root":"/g","persistent":true} )"
        "\n";
    auto journal = parse_journal_bytes(files, whole);
    ASSERT_TRUE(journal.ok());
    EXPECT_EQ(journal->header.session_id, "old");
    EXPECT_TRUE(journal->header.persistent);
    ASSERT_EQ(journal->entries.size(), 1u);
    EXPECT_EQ(journal->entries[0].backup_path, std::filesystem::path("/b/1"));
}

TEST(JournalFormat, LoadJournalReportsIoForMissingFile) {
    Env files;
    testing::TempFolder folder;
    // A missing file is Io and not Corrupt, so a caller can tell absence from damage.
    auto journal = load_journal(files, folder.path() / "none.journal");
    ASSERT_FALSE(journal.ok());
    EXPECT_EQ(journal.error().kind, JournalError::Kind::Io);
    EXPECT_EQ(journal.error().text().rfind("io error: ", 0), 0u);
}

}  // namespace
}  // namespace kestova
