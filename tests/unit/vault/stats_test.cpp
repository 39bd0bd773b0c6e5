#include "vault/stats.h"

#include <gtest/gtest.h>

#include "vault/health.h"
#include "vault_fixture.h"

namespace kestova {
namespace {

using testing::TempDataRoot;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(VaultStats, FreshVaultIsCreatedAndEmpty) {
    TempDataRoot home;
    VaultStats stats = read_vault_stats([] { return std::uint64_t{2}; });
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
    fs::create_directory_symlink(home.path() / "elsewhere", vault / "link");
    EXPECT_EQ(*vault_size(), 15u);
}

TEST(ClearVault, RefusedWhileAGameRuns) {
    TempDataRoot home;
    write_bytes((home.path() / "Kestova") / "vault/pkg-1/a", "abc");
    auto result = clear_vault(GameActivity::SomeRunning);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "تا زمانی که بازی در حال اجراست نمی‌توان حافظه را پاک کرد.");
    EXPECT_TRUE(fs::exists((home.path() / "Kestova") / "vault/pkg-1/a"));
}

TEST(ClearVault, EmptiesTheVaultButKeepsTheHealthRecord) {
    TempDataRoot home;
    ASSERT_TRUE(save_health({9, false, 0}).ok());
    write_bytes((home.path() / "Kestova") / "vault/pkg-1/a", "abc");
    write_bytes((home.path() / "Kestova") / "vault/state/s.json", "{}");
    auto freed = clear_vault(GameActivity::NoneRunning);
    ASSERT_TRUE(freed.ok());
    EXPECT_EQ(*freed, 5u);
    EXPECT_TRUE(fs::is_empty((home.path() / "Kestova") / "vault"));
    EXPECT_EQ(load_health().last_full_verify, 9u);
    EXPECT_EQ(*clear_vault(GameActivity::NoneRunning), 0u);
}

}  // namespace
}  // namespace kestova
