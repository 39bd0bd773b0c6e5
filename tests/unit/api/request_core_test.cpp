/*
 * Checks the pure rules around an API request, without a server: how a reply becomes JSON or an
 * ApiError, which texts an error yields, and which methods, paths, media hosts and Retry-After
 * values are accepted. The stored session format and URL encoding are covered as well. Most tests
 * walk a table of inputs and put the input in the failure message, so a failing row can be told
 * from the others.
 */
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/commands.h"
#include "api/governor.h"
#include "api/session_store.h"
#include "platform/env.h"

namespace kestova {
namespace {

HttpReply reply(std::uint16_t status, std::string body, HttpHeaders headers = {}) {
    HttpReply r;
    r.head.status = status;
    r.head.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// Supplies a throwaway log, so the tests can pass a reply alone. The qualified call selects the
// two-argument function and not this helper.
Result<Json, ApiError> read_reply(const HttpReply& reply) {
    DiagLog log;
    return kestova::read_reply(reply, log);
}

TEST(ReadReply, SuccessBodiesAndEmptySuccess) {
    // A success with no body, or with blanks alone, reads as JSON null and not as a parse failure.
    // Scalars are accepted at the top level too, as the text and number below show.
    EXPECT_EQ(read_reply(reply(204, "")).value(), Json(nullptr));
    EXPECT_EQ(read_reply(reply(200, " \n\t")).value(), Json(nullptr));
    EXPECT_EQ(read_reply(reply(200, "\"text\"")).value(), Json("text"));
    EXPECT_EQ(read_reply(reply(200, "42")).value(), Json(42));
    EXPECT_EQ(read_reply(reply(201, R"({"a":1})")).value(), Json({{"a", 1}}));
}

TEST(ReadReply, ErrorStatusesAreNeverSuccess) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string code;
        std::string message;
    };
    // The code and message fall back separately from the status: an empty or blank body, an error
    // member that is not a string, and a body that is not an object each give "error" and the
    // fallback text, while the status is kept as received.
    const Case cases[] = {
        {500, "", "error", kFallbackServerMessage},
        {401, "  ", "error", kFallbackServerMessage},
        {404, R"({"code":"not_found","error":"پیدا نشد"})", "not_found", "پیدا نشد"},
        {500, R"({"error":5})", "error", kFallbackServerMessage},
        {400, "[1,2]", "error", kFallbackServerMessage},
    };
    for (const Case& c : cases) {
        auto result = read_reply(reply(c.status, c.body));
        ASSERT_FALSE(result.ok()) << c.status << " " << c.body;
        EXPECT_EQ(result.error().kind, ApiError::Kind::Server);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().status, c.status);
        // The server's own message is what the user sees, unlike the other kinds of error, which
        // have fixed user texts.
        EXPECT_EQ(api_error_text(result.error()), c.message);
    }
}

TEST(ReadReply, NonJsonIsUnexpectedWhateverTheStatus) {
    // The body is judged before the status here: HTML gives UnexpectedResponse under a 200 as
    // under a 502.
    for (std::uint16_t status : {200, 502, 429}) {
        auto result = read_reply(reply(status, "<html>busy</html>"));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, ApiError::Kind::UnexpectedResponse);
    }
    EXPECT_FALSE(cooldown_active()) << "an HTML 429 starts no cool-down";
}

TEST(ApiErrorTexts, DisplayAndUserTexts) {
    EXPECT_EQ(ApiError::network_failure("timeout").text(), "network error: timeout");
    EXPECT_EQ(api_error_text(ApiError::network_failure("timeout")),
              "ارتباط با سرور برقرار نشد. اتصال اینترنت را بررسی کنید.");
    EXPECT_EQ(ApiError::not_signed_in().text(), "not signed in");
    EXPECT_EQ(api_error_text(ApiError::not_signed_in()), "لطفاً دوباره وارد شوید.");
    EXPECT_EQ(ApiError::insecure_endpoint().text(),
              "insecure endpoint: the launcher only talks to HTTPS servers");
    EXPECT_EQ(api_error_text(ApiError::insecure_endpoint()), "آدرس سرور امن نیست.");
    EXPECT_EQ(ApiError::unexpected_response().text(), "unexpected response from server");
    EXPECT_EQ(api_error_text(ApiError::unexpected_response()), "پاسخ نامعتبر از سرور دریافت شد.");
}

TEST(ApiClientCreate, RefusesPlainHttp) {
    // The loopback address gets no exemption from the HTTPS rule.
    Env files;
    auto client = ApiClient::create(files, "http://127.0.0.1:1", "dev", HttpClientOptions{},
                                    std::make_shared<Diagnostics>());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind, ApiError::Kind::InsecureEndpoint);
}

TEST(RequestMethod, OnlyExactUpperCaseMethodsSurvive) {
    EXPECT_EQ(request_method("PATCH"), "PATCH");
    EXPECT_EQ(request_method("DELETE"), "DELETE");
    // This GET is the fallback, not the result of upper-casing: "post" below also becomes GET, not
    // POST. HEAD is well formed but still falls back.
    EXPECT_EQ(request_method("get"), "GET");
    EXPECT_EQ(request_method("HEAD"), "GET");
    EXPECT_EQ(request_method("post"), "GET");
}

TEST(RetryAfter, HeaderForms) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> seconds;
    };
    // One leading plus and surrounding blanks or tabs are tolerated, but digits must make up the
    // rest. The date form is not read, and 99999999999999999999 is above the 64-bit maximum of
    // 18446744073709551615, so it yields no value instead of a wrapped one.
    const Case cases[] = {
        {"120", 120},
        {"+7", 7},
        {" 7\t", 7},
        {"7.5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-3", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1\x01", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_retry_after_header(c.value), c.seconds) << c.value;
    }
    EXPECT_EQ(retry_after_secs(std::nullopt, Json{{"retryAfter", 10}}), 10u);
    // The header's value wins when both are present; the body's retryAfter is only a fallback, and
    // it must be a non-negative whole JSON number, so the string "4" does not count.
    EXPECT_EQ(retry_after_secs(3, Json{{"retryAfter", 10}}), 3u);
    EXPECT_EQ(retry_after_secs(std::nullopt, Json{{"retryAfter", -1}}), std::nullopt);
    EXPECT_EQ(retry_after_secs(std::nullopt, Json{{"retryAfter", 1.5}}), std::nullopt);
    EXPECT_EQ(retry_after_secs(std::nullopt, Json{{"retryAfter", "4"}}), std::nullopt);
}

TEST(ApiPathRules, AllowedAndRefused) {
    // Raw blanks and non-ASCII letters are allowed in a path, since percent escapes are not.
    for (const char* path : {"/api/launcher/", "/api/launcher/news?page=2&q=a b",
                             "/api/launcher/بازی", "/api/launcher/x#y"}) {
        EXPECT_TRUE(api_path_allowed(path)) << path;
    }
    // The prefix must match from the first character and include its last slash. Percent signs are
    // refused even in the query, and so are backslashes, parent steps and an embedded scheme.
    // Control characters are refused as well: the bytes C2 85 are the UTF-8 form of U+0085, a
    // control character beyond ASCII.
    for (const char* path :
         {"/api/launcher", "/api/other/x", "/api/launcher/../admin", "/api/launcher/x?q=%20",
          "/api/launcher/a\\b", "/api/launcher/http://x", "/api/launcher/a\nb",
          "/api/launcher/a\x7f", "/api/launcher/a\xC2\x85", "//api/launcher/x"}) {
        EXPECT_FALSE(api_path_allowed(path)) << path;
    }
}

TEST(StoredSessionFormat, WritesThreeMembersInOrderAndReadsLeniently) {
    // The access token is written as an empty string whatever the session holds, so "secret" does
    // not reach the stored text. The email keeps its capitals and its trailing blank.
    EXPECT_EQ(encode_stored_session({"r1", "A@Example.com ", "secret"}),
              R"({"refresh_token":"r1","email":"A@Example.com ","access_token":""})");
    // Leniency covers member order, unknown members and a missing access token. A missing email, a
    // repeated member and text after the object still fail, as the last three checks show.
    auto no_access = decode_stored_session(R"({"email":"e","refresh_token":"r","x":1})");
    ASSERT_TRUE(no_access.ok());
    EXPECT_EQ(no_access->refresh_token, "r");
    EXPECT_EQ(no_access->access_token, "");
    EXPECT_FALSE(decode_stored_session(R"({"refresh_token":"r"})").ok());
    EXPECT_FALSE(decode_stored_session(R"({"refresh_token":"r","email":"e","email":"f"})").ok());
    EXPECT_FALSE(decode_stored_session(R"({"refresh_token":"r","email":"e"} x)").ok());
}

TEST(MediaAddress, ParsedHostIsCompared) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // A host matches if it equals the allowed one or ends with a dot and that name, ignoring case;
    // the dot is what keeps evilmedia.example out. A port is refused even when it is the HTTPS
    // default, and so is user information. In the rows with # and ?, the host ends at that
    // character, so it is evil.test although the text goes on with the allowed name.
    const Case cases[] = {
        {"https://media.example/v.mp4", true},
        {"https://CDN.Media.Example/v.mp4", true},
        {"https://media.example", true},
        {"https://media.example:443/v.mp4", false},
        {"https://user@media.example/v.mp4", false},
        {"https://user:pw@media.example/v.mp4", false},
        {"https://evilmedia.example/v.mp4", false},
        {"https://media.example.evil/v.mp4", false},
        {"https://evil.test#.media.example/", false},
        {"https://evil.test/?.media.example", false},
        {"ftp://media.example/v.mp4", false},
    };
    for (const Case& c : cases) {
        auto parts = parse_url(c.url);
        // An address that does not parse counts as refused, so a row may fail at either step.
        bool allowed = parts.ok() && media_address_allowed(parts.value(), "media.example");
        EXPECT_EQ(allowed, c.allowed) << c.url;
    }
}

TEST(UrlEncoding, BlanksAndNonAsciiOnly) {
    // The escape %41 stays as it is: encoding its percent sign again would give %2541 and change
    // the address. The letter é becomes its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(encode_url_for_curl("https://h/a b?q=é&x=%41"), "https://h/a%20b?q=%C3%A9&x=%41");
}

}  // namespace
}  // namespace kestova
