/*
 * Feeds member names to safe_member_path and checks the path it gives or its refusal. One test
 * walks a table of spellings and compares text(), whose parts are joined by backslashes; the other
 * checks that relative() holds the same parts as a filesystem path. Both work on plain strings, so
 * no archive is opened.
 */
#include "deploy/zip/member_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestova {
namespace {

TEST(SafeMemberPath, DropsPrefixesRootsAndDotsAndResolvesParents) {
    struct Case {
        std::string name;
        std::optional<std::string> expected;  // nothing: refused
    };
    // A parent step removes one kept part: a/b/../../c comes out as c, while a/../../x is refused
    // because the second step finds nothing left to remove.
    const Case cases[] = {
        {"a.txt", "a.txt"},
        {"sub/x.txt", "sub\\x.txt"},
        {"/Data/a.txt", "Data\\a.txt"},
        {"C:\\Data\\a.txt", "Data\\a.txt"},
        {"C:Data\\a.txt", "Data\\a.txt"},
        {"c:/a/b", "a\\b"},
        {"\\\\server\\share\\a\\b", "a\\b"},
        {"//server/share/a", "a"},
        {"\\\\?\\C:\\a\\b", "a\\b"},
        {"\\\\?\\UNC\\server\\share\\a", "a"},
        {"\\\\?\\C:\\a/b", "a\\b"},  // both separators split the verbatim form too
        {"\\\\?\\C:\\a/../../../x.txt", std::nullopt},
        {"\\\\.\\C:\\a", "a"},
        {"a/../b.txt", "b.txt"},
        {"./c.txt", "c.txt"},
        {"a//b", "a\\b"},
        {"a/b/../../c", "c"},
        {"dir/./x", "dir\\x"},
        {"a/x:y", "a\\x:y"},  // a drive letter only at the start
        {"../evil", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"C:\\..\\x", std::nullopt},
        {"\\\\server\\share\\..\\x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"C:", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = safe_member_path(c.name);
        // This has to stop the test on a mismatch, because the comparison below dereferences
        // c.expected whenever path holds a value.
        ASSERT_EQ(path.has_value(), c.expected.has_value());
        if (path) {
            EXPECT_EQ(path->text(), *c.expected);
        }
    }
}

TEST(SafeMemberPath, GivesARelativePathOfThisSystem) {
    const auto path = safe_member_path("C:\\Data\\sub\\a.txt");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->relative(), std::filesystem::path("Data") / "sub" / "a.txt");
    EXPECT_TRUE(path->relative().is_relative());
}

}  // namespace
}  // namespace kestova
