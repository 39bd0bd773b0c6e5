/*
 * Exercises the TRY macro, which yields the value of a successful result or returns the error from
 * the enclosing function. Small helpers fail on demand, and counting the steps shows that nothing
 * after the first failure runs. The later tests cover error conversion and values that can only be
 * moved.
 */
#include "util/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestova {
namespace {

Result<int, std::string> number(bool ok) {
    if (!ok)
        return fail(std::string("no number"));
    return 7;
}

Status<std::string> step(bool ok, int& steps) {
    // Counted before the check, so a failing step is included: failing at the first step leaves 1.
    ++steps;
    if (!ok)
        return fail(std::string("step failed"));
    return {};
}

// Two steps, then the number; stops at the first that fails.
Result<int, std::string> run(bool first, bool second, bool third, int& steps) {
    TRY(step(first, steps));
    TRY(step(second, steps));
    // TRY works inside a larger expression: 7 becomes 8 on success, while a failure leaves the
    // function before the addition.
    return TRY(number(third)) + 1;
}

TEST(Try, PassesTheValueOnAndStopsAtTheFirstError) {
    struct Case {
        bool first, second, third;
        int steps;
        const char* error;  // none: the value 8
    } cases[] = {{true, true, true, 2, nullptr},
                 {false, true, true, 1, "step failed"},
                 {true, false, true, 2, "step failed"},
                 {true, true, false, 2, "no number"}};
    for (const Case& c : cases) {
        int steps = 0;
        auto got = run(c.first, c.second, c.third, steps);
        EXPECT_EQ(steps, c.steps);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, 8);
        }
    }
}

struct WrappedError {
    std::string inner;
};
WrappedError wrap(std::string inner) {
    return WrappedError{"wrapped: " + inner};
}

Result<std::unique_ptr<int>, WrappedError> owned(bool ok) {
    // number fails with a string but this function fails with WrappedError, so the second argument
    // converts the error on its way out.
    auto value = TRY(number(ok), wrap);
    return std::make_unique<int>(value);
}

TEST(Try, ConvertsTheErrorAndMovesAValueThatCannotBeCopied) {
    auto failed = owned(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().inner, "wrapped: no number");

    // The return type must be spelled out, since the lambda returns both a plain int and, through
    // TRY, an error.
    auto kept = []() -> Result<int, WrappedError> {
        // This compiles only if TRY moves the pointer out of the result. No converter is needed
        // because both error types match.
        std::unique_ptr<int> value = TRY(owned(true));
        return *value;
    }();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 7);
}

}  // namespace
}  // namespace kestova
