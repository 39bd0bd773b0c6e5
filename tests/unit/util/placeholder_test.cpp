#include "util/placeholder.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(FillPlaceholders, ReplacesLeftToRightAndNeverInsideAValue) {
    EXPECT_EQ(fill_placeholders("no gap", {"x"}), "no gap");
    EXPECT_EQ(fill_placeholders("{} files", {"3"}), "3 files");
    EXPECT_EQ(fill_placeholders("{} — failed ({}); kept in {}", {"a", "b", "c"}),
              "a — failed (b); kept in c");
    // A path holding "{}" stays as it is and takes no later value.
    EXPECT_EQ(fill_placeholders("{} and {}", {"C:/{}", "D"}), "C:/{} and D");
    EXPECT_EQ(fill_placeholders("{} and {}", {"one"}), "one and {}");
    EXPECT_EQ(fill_placeholders("{}", {"", "unused"}), "");
}

}  // namespace
}  // namespace kestova
