#include "deploy/path_list.h"

#include <gtest/gtest.h>

#include <utility>

namespace kestova {
namespace {

namespace fs = std::filesystem;

// The deployment's items keep views into the list while it moves from the plan to the placement.
TEST(PathList, ViewsOutliveMovesAndPathsCompareAsPaths) {
    PathList made(std::vector<std::string>{"/g/Data/a.pak", "", "/g/b"});
    std::string_view first = made.text(0);
    PathList moved(std::move(made));
    PathList assigned;
    assigned = std::move(moved);
    EXPECT_EQ(first.data(), assigned.text(0).data());
    EXPECT_EQ(assigned.text(0), "/g/Data/a.pak");
    EXPECT_EQ(assigned.text(1), "");
    EXPECT_EQ(assigned[2], fs::path("/g/b"));
    EXPECT_EQ(assigned.size(), 3u);

    EXPECT_EQ(assigned, (std::vector<fs::path>{"/g/Data/a.pak", "", "/g//b"}));
    EXPECT_FALSE(assigned == (std::vector<fs::path>{"/g/Data/a.pak", "", "/g/B"}));
    EXPECT_FALSE(assigned == (std::vector<fs::path>{"/g/Data/a.pak", ""}));
    EXPECT_TRUE(PathList().empty());
}

}  // namespace
}  // namespace kestova
