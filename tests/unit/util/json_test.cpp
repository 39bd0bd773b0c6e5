/*
 * Fixes the contract of the JSON readers and writers. The strict readers take one complete value
 * and explain a refusal in an error text, the lenient one tolerates repeated keys, and all of them
 * share one depth limit. The dump functions must cope with invalid UTF-8, and the two value types
 * differ in the key order they write.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(JsonStrict, ReadsOneValueWithSurroundingWhiteSpace) {
    auto parsed = parse_json_strict(" \n{\"a\": [1, {\"b\": null}], \"c\": \"\xd8\xb3\"}\t ");
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ((*parsed)["a"][1]["b"], nullptr);
    EXPECT_EQ((*parsed)["c"], "\xd8\xb3");
    auto scalar = parse_json_strict("42");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(*scalar, 42);
}

TEST(JsonStrict, RefusesWhatTheLenientReaderMightTake) {
    struct Case {
        const char* text;
        const char* error_starts;
    } cases[] = {
        {R"({"a":1,"a":2})", "duplicate key \"a\""},
        {R"({"o":{"k":1,"k":1}})", "duplicate key \"k\""},
        {R"({"a":1} {"b":2})", "trailing data"},
        {"[1,2]x", "trailing data"},
        {"1 2", "trailing data"},
        {"\"\xff\"", "invalid utf-8"},
        {"{\"k\xc3\":1}", "invalid utf-8"},
        {R"("\ud800")", "invalid unicode escape"},
        {"", "syntax error"},
        {"{\"a\":}", "syntax error"},
        {"[1,", "syntax error"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message is left free to change.
        EXPECT_EQ(parsed.error().text().rfind(c.error_starts, 0), 0u)
            << c.text << " -> " << parsed.error().text();
        // The ordered reader must refuse the same texts, but its message is not compared.
        EXPECT_FALSE(parse_ordered_json_strict(c.text)) << c.text;
    }
}

// Repeated keys are judged per object: siblings, or an object and the one nested in it, may use
// the same key.
TEST(JsonStrict, SameKeyInSiblingObjectsIsFine) {
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])"));
    EXPECT_TRUE(parse_json_strict(R"({"a":{"a":1}})"));
}

TEST(JsonLenient, LastRepeatedKeyWinsAndErrorsAreValues) {
    auto parsed = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"], 2);
    EXPECT_FALSE(parse_json("{"));
}

TEST(JsonDepth, EveryReaderStopsPastTheDepthLimit) {
    // Wraps the number 1 in the given number of levels: depth 2 with square brackets gives [[1]].
    auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
        SCOPED_TRACE(open);
        // Exactly the limit must still be readable, writable, copyable and comparable, so the
        // limit itself counts as allowed.
        std::string deepest = nested(kMaxJsonDepth, open, close);
        auto kept = parse_json_strict(deepest);
        ASSERT_TRUE(kept) << kept.error().text();
        EXPECT_EQ(dump_compact(*kept), deepest);
        EXPECT_EQ(Json(*kept), *kept);
        // The first depth is one past the limit and catches an off-by-one; the second is far past
        // it, where unchecked recursion could exhaust the stack. The explicit size_t gives both
        // list items one type, which the loop needs.
        for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
            std::string text = nested(depth, open, close);
            auto strict = parse_json_strict(text);
            ASSERT_FALSE(strict);
            EXPECT_EQ(strict.error().text(), "nesting deeper than 512");
            EXPECT_FALSE(parse_ordered_json_strict(text));
            EXPECT_FALSE(parse_json(text));
        }
    }
}

TEST(JsonOrder, ByteOrderAgainstDeclaredOrder) {
    Json bytes;
    OrderedJson declared;
    // Inserted in neither byte order nor reverse, so the two dumps below must differ. In byte
    // order the capital A (0x41) comes before all lower-case letters.
    for (const char* key : {"zeta", "Alpha", "alpha", "beta"}) {
        bytes[key] = 1;
        declared[key] = 1;
    }
    EXPECT_EQ(dump_compact(bytes), R"({"Alpha":1,"alpha":1,"beta":1,"zeta":1})");
    EXPECT_EQ(dump_compact(declared), R"({"zeta":1,"Alpha":1,"alpha":1,"beta":1})");
    auto reread = parse_ordered_json_strict(R"({"b":1,"a":2})");
    ASSERT_TRUE(reread);
    EXPECT_EQ(dump_compact(*reread), R"({"b":1,"a":2})");
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    Json value = {{"k", std::string("a\xff"
                                    "b")}};
    EXPECT_EQ(dump_compact(value),
              "{\"k\":\"a\xef\xbf\xbd"
              "b\"}");
    EXPECT_EQ(dump_pretty(value),
              "{\n  \"k\": \"a\xef\xbf\xbd"
              "b\"\n}");
    // A lead byte with nothing after it is replaced as well, and by a single U+FFFD.
    OrderedJson ordered = {{"k", std::string("\xc3")}};
    EXPECT_EQ(dump_compact(ordered), "{\"k\":\"\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace kestova
