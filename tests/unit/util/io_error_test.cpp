/*
 * Checks that with_persian_cause leads with a Persian explanation for some errno codes, keeps the
 * given words in parentheses after it, and hands the words back untouched for codes without one.
 */
#include "util/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestova {
namespace {

TEST(PersianCause, CommonCausesLeadTheSystemWords) {
    struct Case {
        int code;
        const char* cause;
    } cases[] = {
        {ENOSPC, "فضای دیسک کافی نیست"},
        {EDQUOT, "فضای دیسک کافی نیست"},
        {EROFS, "دیسک فقط‌خواندنی است"},
        {EACCES, "اجازهٔ دسترسی به فایل نیست"},
        {EPERM, "اجازهٔ دسترسی به فایل نیست"},
        {ENAMETOOLONG, "نام فایل بیش از حد طولانی است"},
        {EBUSY, "فایل در حال استفاده است"},
        {ETXTBSY, "فایل در حال استفاده است"},
    };
    for (const auto& c : cases) {
        // The expected words come from the same errno at run time, so the test does not depend on
        // the platform's exact message.
        const std::string words = "io error: " + IoError::from_errno(c.code).text();
        EXPECT_EQ(with_persian_cause(c.code, words), std::string(c.cause) + " (" + words + ")")
            << words;
    }
    // Any other cause, and none, keep the system's words alone.
    for (int code : {0, EIO, ENOENT, EEXIST, EINVAL})
        EXPECT_EQ(with_persian_cause(code, "io error"), "io error") << code;
}

}  // namespace
}  // namespace kestova
