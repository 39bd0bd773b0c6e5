/*
 * Prepares files under a temporary data root, runs the headless driver on commands that repair,
 * measure or clear them, and checks both the answers and what is left on disk. Each run is a new
 * process over the same root, so only the files carry state from one run to the next, and the
 * order of the runs matters.
 */
#include <fstream>

#include "support/driver_process.h"
#include "util/sha256.h"

namespace kestova {
namespace {

using testing::DriverRun;
using HeadlessDriverTest = testing::HeadlessDriverTest;
namespace fs = std::filesystem;

class StoreCommandsTest : public HeadlessDriverTest {
protected:
    void put(const fs::path& relative, const std::string& bytes) {
        fs::path path = root_ / "Kestova/vault" / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a driver starts.
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

TEST_F(StoreCommandsTest, RepairDiscardsDamagedBlobsAndClearEmptiesTheStore) {
    std::string good = sha256_hex("good");
    put(fs::path("pkg-3") / good, "good");
    // Stored under the digest of other bytes, which makes it the one damaged blob of the two.
    put(fs::path("pkg-3") / sha256_hex("original"), "changed");

    DriverRun first = run(R"({"id": 1, "cmd": "repair_game_files", "args": {"force": true}})"
                          "\n");
    auto answers = first.answers_by_id();
    EXPECT_EQ(
        answers["1"]["ok"],
        Json::array(
            {"1 فایل آسیب‌دیده از حافظه حذف شد و در اجرای بعدی دوباره دریافت می‌شود."}))
        << answers["1"];
    EXPECT_TRUE(fs::exists(root_ / "Kestova/vault/pkg-3" / good));

    // The first run removed the damaged blob, so this one finds nothing to report.
    DriverRun second = run(R"({"id": 1, "cmd": "repair_game_files", "args": {"force": false}})"
                           "\n"
                           R"({"id": 2, "cmd": "startup_report"})"
                           "\n");
    answers = second.answers_by_id();
    EXPECT_EQ(answers["1"]["ok"], Json::array()) << answers["1"];
    EXPECT_EQ(answers["2"]["ok"]["health_check_due"], false);

    DriverRun third = run(R"({"id": 1, "cmd": "vault_stats"})"
                          "\n");
    // Compared as raw text, which also fixes key order and spacing. The 4 bytes are "good"; with
    // "changed" still there it would be 11.
    EXPECT_NE(third.out.find(R"({"id":1,"ok":{"bytes":4,"pending_journals":0,"verifying":false}})"),
              std::string::npos)
        << third.out;
    DriverRun fourth = run(R"({"id": 1, "cmd": "clear_vault"})"
                           "\n");
    EXPECT_EQ(fourth.answers_by_id()["1"]["ok"], 4);
    // is_empty throws for a missing path, so the vault folder itself has to survive the clearing.
    EXPECT_TRUE(fs::is_empty(root_ / "Kestova/vault"));
}

}  // namespace
}  // namespace kestova

namespace kestova {
namespace {

TEST_F(StoreCommandsTest, ClearRecoveryStateKeepsInstallRecords) {
    // One file in each folder, so what was cleared and what was kept can be told apart by "f".
    for (const char* folder : {"journals", "backups/s1", "installs", "install-backups/i1"}) {
        fs::create_directories(root_ / "Kestova" / folder);
        std::ofstream(root_ / "Kestova" / folder / "f") << "x";
    }
    DriverRun cleared = run(R"({"id": 1, "cmd": "clear_recovery_state"})"
                            "\n");
    // Comparing the whole object also rules out an extra error key.
    EXPECT_EQ(cleared.answers_by_id()["1"], (Json{{"id", 1}, {"ok", nullptr}})) << cleared.out;
    EXPECT_FALSE(fs::exists(root_ / "Kestova/backups"));
    EXPECT_FALSE(fs::exists(root_ / "Kestova/journals/f"));
    EXPECT_TRUE(fs::exists(root_ / "Kestova/installs/f"));
    EXPECT_TRUE(fs::exists(root_ / "Kestova/install-backups/i1/f"));
}

}  // namespace
}  // namespace kestova
