/*
 * Checks three steps of an update, each on its own: comparing an offered version with the running
 * one, reading a release record from JSON, and building the updater from an endpoint and a key.
 * The inputs are literals, so nothing is fetched. Malformed input is expected to end in a refusal:
 * an unreadable version is not newer, and an incomplete record yields no value.
 */
#include <gtest/gtest.h>

#include "maint/update_feature.h"

namespace kestova {
namespace {

TEST(UpdateReleaseTest, OfferedVersionMustBeAboveTheRunningOne) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    } cases[] = {
        {"1.0.0", "0.9.8", true},       {"0.9.9", "0.9.8", true},    {"0.9.10", "0.9.8", true},
        {"0.9.8", "0.9.8", false},      {"0.9.8.0", "0.9.8", false}, {"0.9.8.1", "0.9.8", true},
        {"0.9.7", "0.9.8", false},      {"0.10", "0.9.8", true},     {"v1.0.0", "0.9.8", false},
        {"1.0.0-beta", "0.9.8", false}, {"", "0.9.8", false},        {"1..0", "0.9.8", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_is_newer(c.offered, c.running), c.newer) << c.offered;
    }
}

TEST(UpdateReleaseTest, RecordGivesItsPackageDirectlyOrForThisPlatform) {
    auto direct = read_release_record(
        Json{{"version", "1.0.0"}, {"notes", "n"}, {"url", "https://a/p"}, {"signature", "s"}});
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->url, "https://a/p");
    EXPECT_EQ(direct->notes, "n");

    auto by_platform = read_release_record(
        Json{{"version", "1.0.0"},
             {"platforms",
              {{"windows-x86_64", {{"url", "https://a/w"}, {"signature", "w"}}},
               {"linux-x86_64", {{"url", "https://a/l"}, {"signature", "l"}}}}}});
    ASSERT_TRUE(by_platform);
    EXPECT_EQ(by_platform->url, "https://a/l");
    EXPECT_EQ(by_platform->signature, "l");
    // Notes are optional and read as empty, unlike the fields whose absence refuses the record
    // below.
    EXPECT_EQ(by_platform->notes, "");

    // The top-level package may be another platform's: a record that names platforms is read
    // only there.
    const Json linux_entry = {{"url", "https://a/l"}, {"signature", "l"}};
    auto both = read_release_record(Json{{"version", "1.0.0"},
                                         {"url", "https://a/w"},
                                         {"signature", "w"},
                                         {"platforms", {{"linux-x86_64", linux_entry}}}});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->url, "https://a/l");
    EXPECT_EQ(both->signature, "l");

    // The fifth record has a complete package at the top, yet is refused because its platforms
    // lack this one. The last shows that platforms of the wrong type do not bring the top-level
    // package back either.
    for (const Json& bad :
         {Json::array(), Json{{"url", "https://a"}, {"signature", "s"}},
          Json{{"version", "1.0.0"}, {"url", "https://a"}},
          Json{{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}}}}}},
          Json{{"version", "1.0.0"},
               {"url", "https://a/w"},
               {"signature", "w"},
               {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}},
          Json{{"version", "1.0.0"},
               {"url", "https://a/w"},
               {"signature", "w"},
               {"platforms", "linux-x86_64"}}}) {
        EXPECT_FALSE(read_release_record(bad)) << bad.dump();
    }
}

TEST(UpdateReleaseTest, UpdaterNeedsAnHttpsEndpointAndAKeyThatDecodes) {
    EXPECT_FALSE(obtain_updater({"", "x"}));
    EXPECT_FALSE(obtain_updater({"http://127.0.0.1/check", "x"}));
    // The address is acceptable here, so the error can only come from the key.
    auto bad_key = obtain_updater({"https://127.0.0.1/check", "not a key"});
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().kind, UpdateCheckError::Kind::Key);
    EXPECT_NE(bad_key.error().text().find("key"), std::string::npos);
}

}  // namespace
}  // namespace kestova
