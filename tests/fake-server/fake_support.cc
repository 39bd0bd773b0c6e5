// Helpers shared by the fake's files, the request log entry and the script shorthands.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace {

// The four-iterator form of std::equal also compares lengths, so a name never matches a mere
// prefix of another. The casts to unsigned char are needed because std::tolower is undefined for
// negative char values, which bytes above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // The replace handler turns invalid UTF-8 inside strings into U+FFFD; the default handler
    // would throw from dump instead. The indent of -1 keeps the body on one line.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& error) {
    reply_json(res, status, Json{{"code", code}, {"error", error}});
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
    if (!req.has_header("Authorization")) {
        return std::nullopt;
    }
    std::string value = req.get_header_value("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    // The scheme is compared case-sensitively, with its trailing space, so "bearer x" gives
    // nullopt. The <= also rejects a header that holds the scheme and nothing after it, so a
    // returned token is never empty.
    if (value.size() <= kScheme.size() || value.compare(0, kScheme.size(), kScheme) != 0) {
        return std::nullopt;
    }
    return value.substr(kScheme.size());
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be one number: "12x" stops early and fails the end check, while a
    // value beyond 64 bits fails through ec. from_chars skips no leading space and takes no plus
    // sign, so " 12" and "+12" fail too.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string random_token(std::string_view prefix) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without random bytes, the counter still keeps tokens distinct within the process. It is
        // atomic so that concurrent callers cannot draw the same number.
        static std::atomic<std::uint64_t> counter{0};
        return std::string(prefix) + "-fallback-" + std::to_string(++counter);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(prefix);
    // The result is the prefix, a dash and 32 lowercase hex digits, two for each of the 16 random
    // bytes.
    out += '-';
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Decodes form-style text: '+' becomes a space and "%2B" becomes '+'. A percent sign without two
// hex digits after it is copied through unchanged, so "%4" and "%zz" stay as they are and
// malformed input never fails. Checking the digits first also means std::stoi has no reason to
// throw.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits on '&' and '=' before decoding, so an encoded "%26" inside a value cannot end the pair
// early. Keys are decoded before the comparison, so key must be passed in decoded form. The first
// match wins: "a=1&a=2" gives "1" for "a".
std::optional<std::string> find_query_param(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == key) {
            // A bare key such as "flag" gives an empty string, which callers can tell apart from
            // the nullopt of an absent key.
            return eq == std::string_view::npos ? std::string()
                                                : percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            // The last pair has no '&' after it. Going on would compute npos + 1, which wraps to
            // 0, and the loop would look at the same pair forever.
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A 401 maps to "token_expired", so a reply that means "unauthorized" has to name that code
// itself. Any status without a case here shares "server_error".
std::string default_error_code(int status) {
    switch (status) {
        case 400:
            return "validation_error";
        case 401:
            return "token_expired";
        case 403:
            return "forbidden";
        case 404:
            return "not_found";
        case 429:
            return "too_many_requests";
        default:
            return "server_error";
    }
}

// "server_error" has no entry in the table, so it gets the fallback text along with any unknown
// code. The table is keyed by code rather than status, which gives "unauthorized" its own text.
std::string default_error_text(const std::string& code) {
    static const std::map<std::string, std::string> kTexts = {
        {"validation_error", "درخواست نامعتبر است."},
        {"token_expired", "نشست شما منقضی شده است. لطفاً دوباره وارد شوید."},
        {"unauthorized", "برای ادامه وارد حساب کاربری خود شوید."},
        {"forbidden", "اجازه انجام این کار را ندارید."},
        {"not_found", "مسیر درخواستی پیدا نشد."},
        {"too_many_requests",
         "تعداد درخواست‌ها بیش از حد مجاز است. کمی بعد دوباره تلاش کنید."},
    };
    auto it = kTexts.find(code);
    return it != kTexts.end() ? it->second : "خطای داخلی سرور.";
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    // EVP_Digest sets the real length, 32 bytes for SHA-256, so the result is 64 lowercase hex
    // digits. The buffer is sized for the largest digest OpenSSL offers.
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// ---- LoggedRequest

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    // Returns the first match when a header is repeated; header_count tells whether there were
    // more.
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t LoggedRequest::header_count(std::string_view name) const {
    return std::count_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return iequals(h.first, name); });
}

std::optional<std::string> LoggedRequest::query_param(std::string_view key) const {
    return find_query_param(query, key);
}

Json LoggedRequest::json_body() const {
    // With exceptions off, a body that does not parse, an empty one included, comes back as
    // discarded and is turned into null. A body holding the literal null therefore looks the same
    // as an unparsable one.
    Json value = Json::parse(body, nullptr, false);
    return value.is_discarded() ? Json() : value;
}

// ---- ScriptedFailure shorthands

ScriptedFailure ScriptedFailure::with_status(std::string path, int status) {
    // Fields not set here keep the defaults of ScriptedFailure. Several of the shorthands below
    // start from this one and add a single trait.
    ScriptedFailure f;
    f.path = std::move(path);
    f.status = status;
    return f;
}

ScriptedFailure ScriptedFailure::empty_body(std::string path, int status) {
    ScriptedFailure f = with_status(std::move(path), status);
    f.body = FailureBody::Empty;
    return f;
}

ScriptedFailure ScriptedFailure::truncated(std::string path) {
    // No status is chosen here, nor in delayed and trickled, so those scripts keep the default
    // status of ScriptedFailure.
    ScriptedFailure f;
    f.path = std::move(path);
    f.body = FailureBody::Truncated;
    return f;
}

ScriptedFailure ScriptedFailure::not_json(std::string path, int status) {
    ScriptedFailure f = with_status(std::move(path), status);
    f.body = FailureBody::NotJson;
    return f;
}

ScriptedFailure ScriptedFailure::huge_json(std::string path, std::uint64_t bytes,
                                           MediaLength length) {
    // The status is fixed at 200, so the size of the body is what sets this reply apart, not an
    // error status.
    ScriptedFailure f = with_status(std::move(path), 200);
    f.body = FailureBody::Huge;
    f.huge_bytes = bytes;
    f.huge_length = length;
    return f;
}

ScriptedFailure ScriptedFailure::delayed(std::string path, std::chrono::milliseconds delay) {
    ScriptedFailure f;
    f.path = std::move(path);
    f.delay = delay;
    return f;
}

ScriptedFailure ScriptedFailure::trickled(std::string path, std::chrono::milliseconds interval) {
    ScriptedFailure f;
    f.path = std::move(path);
    f.trickle_interval = interval;
    return f;
}

ScriptedFailure ScriptedFailure::too_many_requests(std::string path,
                                                   std::optional<std::string> retry_after) {
    ScriptedFailure f = with_status(std::move(path), 429);
    f.retry_after = std::move(retry_after);
    return f;
}

ScriptedFailure ScriptedFailure::redirect_to(std::string path, RedirectTarget target, int status) {
    ScriptedFailure f = with_status(std::move(path), status);
    f.redirect = target;
    return f;
}

ScriptedFailure ScriptedFailure::expired_token(std::string path) {
    ScriptedFailure f = with_status(std::move(path), 401);
    // This is the code default_error_code gives for 401, set explicitly so the script does not
    // depend on that mapping.
    f.code = "token_expired";
    f.expire_token = true;
    return f;
}

}  // namespace kestova::fake
