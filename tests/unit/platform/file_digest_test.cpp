/*
 * Checks that hashing a file by its path gives the same digest as hashing the same bytes in
 * memory, and that a missing file is reported with its errno instead of a digest.
 */
#include "platform/file_digest.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/temp_folder.h"
#include "util/sha256.h"

namespace kestova {
namespace {

TEST(FileDigest, HashesAFileAndReportsAMissingOne) {
    Env files;
    testing::TempFolder folder;
    std::string big(200000, 'a');
    ASSERT_TRUE(files.write_file_synced(folder.path() / "big", big));
    auto hashed = sha256_file_hex(files, folder.path() / "big");
    ASSERT_TRUE(hashed);
    EXPECT_EQ(*hashed, sha256_hex(big));
    auto missing = sha256_file_hex(files, folder.path() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace kestova
