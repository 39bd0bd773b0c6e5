/*
 * Sends JSON requests to one HTTPS server for a signed-in session and turns each outcome into a
 * Json value or an ApiError. A call enters at api_request and goes through send_request to
 * read_reply; on a 401 the token pair is renewed by refresh_session_since and the request is sent
 * once more. The session and its generation counter share one lock. Starting or ending a session
 * raises the counter while a renewal leaves it alone, so a renewal begun under an earlier sign-in
 * is turned away instead of overwriting the later state.
 */
#include "api/api_client.h"

#include <cctype>

#include "api/governor.h"
#include "api/session_store.h"
#include "api/texts.h"
#include "base/event_sink.h"
#include "build_config.h"
#include "util/discard.h"
#include "util/try.h"
#include "util/utf8.h"

namespace kestova {
namespace {

// The server answered the refresh and refused it: it no longer knows this session, whatever
// the process still holds. A time-out or a cool-down says nothing about the session.
bool refresh_refused(const ApiError& error) {
    // A 401 or 403 counts as a refusal; 408, 429, any 5xx and errors of another kind do not.
    return error.kind == ApiError::Kind::Server && error.status >= 400 && error.status < 500 &&
           error.status != 408 && error.status != 429;
}

bool is_blank(std::string_view text) {
    for (char c : text) {
        // The cast matters because isspace is undefined for negative values, which bytes of 0x80
        // and above can be as plain char. Empty text counts as blank.
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Invalid UTF-8 becomes U+FFFD so that a stray byte never makes a reply unreadable.
std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 0x6, so 2 bytes. A
        // continuation byte such as 0xA9 matches no pattern and gets 0, which marks it invalid.
        std::size_t length = b < 0x80           ? 1
                             : (b >> 5) == 0x6  ? 2
                             : (b >> 4) == 0xE  ? 3
                             : (b >> 3) == 0x1E ? 4
                                                : 0;
        // The bounds test comes first, so the loop below never reads past the end when a sequence
        // is cut off.
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length > 1) {
            // The mask strips the length bits from the lead byte: for 2 bytes it is 0xFF >> 3 =
            // 0x1F. So C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            std::uint32_t cp = b & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            }
            // Indexed by sequence length, this rejects overlong forms: C0 AF decodes to 0x2F,
            // below the 0x80 a 2-byte sequence must reach. Surrogates and values above 0x10FFFF
            // are refused as well.
            static const std::uint32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
            valid =
                cp >= min_for_length[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so valid text right after a bad byte survives: E2 41
            // becomes U+FFFD followed by "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void add_launcher_headers(HttpRequest& request) {
    request.headers.emplace_back("x-launcher-version", build::kVersion);
    request.headers.emplace_back("x-launcher-codecs", kLauncherCodecs);
}

void attach_json(HttpRequest& request, const std::optional<Json>& body) {
    // A missing body and a JSON null are treated alike: the request gets neither content nor a
    // Content-Type header.
    if (body && !body->is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = dump_compact(*body);
    }
}

}  // namespace

ApiError ApiError::network_failure(std::string text) {
    ApiError e;
    e.kind = Kind::Network;
    e.network = std::move(text);
    return e;
}

ApiError ApiError::from_http(const HttpError& error) {
    // An oversized reply means the server was reached, so it must not be shown to the user as a
    // lost connection.
    if (error.failure == HttpFailure::ReplyTooLarge)
        return unexpected_response();
    return network_failure(error.message);
}

ApiError ApiError::server(std::string code, std::string message, std::uint16_t status) {
    ApiError e;
    e.kind = Kind::Server;
    e.code = std::move(code);
    e.message = std::move(message);
    e.status = status;
    return e;
}

ApiError ApiError::not_signed_in() {
    ApiError e;
    e.kind = Kind::NotSignedIn;
    return e;
}

ApiError ApiError::insecure_endpoint() {
    ApiError e;
    e.kind = Kind::InsecureEndpoint;
    return e;
}

ApiError ApiError::unexpected_response() {
    ApiError e;
    e.kind = Kind::UnexpectedResponse;
    return e;
}

std::string ApiError::text() const {
    return describe_api_error(*this);
}

// Keeps the transport's own detail for network errors, where api_error_text gives a fixed text
// instead. Server messages pass through both unchanged.
std::string describe_api_error(const ApiError& error) {
    switch (error.kind) {
        case ApiError::Kind::Network:
            return "network error: " + error.network;
        case ApiError::Kind::Server:
            return error.message;
        case ApiError::Kind::NotSignedIn:
            return "not signed in";
        case ApiError::Kind::InsecureEndpoint:
            return "insecure endpoint: the launcher only talks to HTTPS servers";
        case ApiError::Kind::UnexpectedResponse:
            return "unexpected response from server";
    }
    return "unexpected response from server";
}

std::string api_error_text(const ApiError& error) {
    switch (error.kind) {
        case ApiError::Kind::Network:
            return kNoConnectionText;
        case ApiError::Kind::Server:
            return error.message;
        case ApiError::Kind::NotSignedIn:
            return kSignInAgainText;
        case ApiError::Kind::InsecureEndpoint:
            return kInsecureServerText;
        case ApiError::Kind::UnexpectedResponse:
            return kUnexpectedReplyText;
    }
    return kUnexpectedReplyText;
}

ApiClient::ApiClient(Env& env, std::string base_url, std::string device_label,
                     std::shared_ptr<HttpClient> http, std::shared_ptr<Diagnostics> diagnostics)
    : env_(env),
      base_url_(std::move(base_url)),
      device_label_(std::move(device_label)),
      http_(std::move(http)),
      diagnostics_(std::move(diagnostics)) {}

Result<std::shared_ptr<ApiClient>, ApiError> ApiClient::create(
    Env& env, std::string base_url, std::string device_label, HttpClientOptions options,
    std::shared_ptr<Diagnostics> diagnostics) {
    // Requests carry access and refresh tokens, so plain HTTP is refused before any client exists.
    // The constructor does not repeat this test, so clients should be made through here. The match
    // is case-sensitive.
    if (!base_url.starts_with("https://")) {
        return fail(ApiError::insecure_endpoint());
    }
    auto http = TRY(HttpClient::create(std::move(options)), ApiError::from_http);
    return std::make_shared<ApiClient>(env, std::move(base_url), std::move(device_label),
                                       std::move(http), std::move(diagnostics));
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// replaces or ends the session.
std::optional<Session> ApiClient::session() const {
    std::lock_guard lock(session_lock_);
    return session_;
}

// Both values are read under one lock. Two separate calls could pair an old session's tokens with
// a newer generation, and a refresh with them would then pass the generation check and overwrite
// the newer session.
std::pair<std::optional<Session>, std::uint64_t> ApiClient::session_and_generation() const {
    std::lock_guard lock(session_lock_);
    return {session_, generation_};
}

std::uint64_t ApiClient::generation() const {
    std::lock_guard lock(session_lock_);
    return generation_;
}

void ApiClient::begin_session(Session session) {
    std::lock_guard lock(session_lock_);
    session_ = std::move(session);
    // Raising the counter makes a refresh still in flight from before this sign-in fail its check.
    ++generation_;
}

void ApiClient::end_session() {
    std::lock_guard lock(session_lock_);
    session_.reset();
    ++generation_;
}

// Stores renewed tokens only if no session was begun or ended since generation was read: a refresh
// that started at 4 finds 5 after a sign-out and changes nothing. The counter stays as it is,
// because the same sign-in continues.
bool ApiClient::replace_session_if(std::uint64_t generation, Session session) {
    std::lock_guard lock(session_lock_);
    if (generation != generation_) {
        return false;
    }
    session_ = std::move(session);
    return true;
}

// Matching is exact and case-sensitive; anything outside the four listed names, "post" included,
// becomes GET.
std::string request_method(std::string_view method) {
    for (const char* known : {"PUT", "POST", "PATCH", "DELETE"}) {
        if (method == known) {
            return known;
        }
    }
    return "GET";
}

Result<Json, ApiError> read_reply(const HttpReply& reply, DiagLog& log) {
    std::uint16_t status = reply.status();
    std::optional<std::uint64_t> header_secs;
    if (auto value = reply.header("retry-after")) {
        header_secs = parse_retry_after_header(*value);
    }
    // A valid body (nearly always) is read where it lies: a large file list is not copied first.
    std::string repaired;
    std::string_view text = reply.body;
    if (!is_valid_utf8(text)) {
        repaired = repair_utf8(text);
        // From here text views repaired, which is why repaired is declared outside this block and
        // must outlive the parsing.
        text = repaired;
    }
    bool success = status >= 200 && status <= 299;
    Json value;
    // A blank body is not a parse error: on success it yields JSON null, and on failure it goes on
    // as null, so the fallback code and message below apply. Text that is not blank must parse,
    // whatever the status.
    if (is_blank(text)) {
        if (success) {
            return Json(nullptr);
        }
        value = nullptr;
    } else {
        auto parsed = parse_json(text);
        if (!parsed) {
            return fail(ApiError::unexpected_response());
        }
        value = std::move(parsed.value());
        if (success) {
            return value;
        }
    }
    const std::string* code = string_member(value, "code");
    if (status == 429) {
        // The wait may come from the header or from the body, so both are handed over, and it is
        // recorded before the error goes back to the caller.
        note_server_backoff(retry_after_secs(header_secs, value), log);
    }
    const std::string* message = string_member(value, "error");
    return fail(ApiError::server(code ? *code : "error",
                                 message ? *message : kFallbackServerMessage, status));
}

Result<Json, ApiError> send_request(ApiClient& client, std::string_view method,
                                    std::string_view path, const std::optional<Json>& body) {
    // The session is read afresh for each send, which is how the second send in api_request picks
    // up the renewed access token.
    auto session = client.session();
    if (!session) {
        return fail(ApiError::not_signed_in());
    }
    HttpRequest request;
    request.method = request_method(method);
    request.url = client.base_url() + std::string(path);
    request.bearer_token = session->access_token;
    add_launcher_headers(request);
    attach_json(request, body);
    auto reply = TRY(client.http().send(request), ApiError::from_http);
    return read_reply(reply, client.diagnostics().log);
}

Result<Json, ApiError> api_request(ApiClient& client, std::string_view method,
                                   std::string_view path, const std::optional<Json>& body) {
    std::optional<Json> kept = body;
    auto first = send_request(client, method, path, kept);
    // Only a 401 leads to a refresh; success and every other error go straight back to the caller.
    if (first || !first.error().is_server_status(401)) {
        return first;
    }
    // Read after the failed send, so a sign-out in the meantime ends the call here. The refresh
    // token and the generation come from the same snapshot, as the later check requires.
    auto [session, generation] = client.session_and_generation();
    if (!session) {
        return fail(ApiError::not_signed_in());
    }
    auto refreshed =
        refresh_session_since(client, generation, session->refresh_token, session->email);
    if (!refreshed) {
        // Only a refusal announces an expired session. After a network failure the caller gets the
        // error without the event, since the session may still be good.
        if (refresh_refused(refreshed.error())) {
            client.diagnostics().events.emit(
                kSessionExpiredEvent, OrderedJson{{"message", api_error_text(refreshed.error())}});
        }
        return fail(refreshed.error());
    }
    // The second result is final: another 401 is returned as it is, so a call makes at most two
    // sends of the request.
    return send_request(client, method, path, kept);
}

Status<ApiError> refresh_session(ApiClient& client, const std::string& refresh_token,
                                 const std::string& email) {
    // The generation is taken as the call starts, so only session changes after this point make
    // the refresh give way.
    return refresh_session_since(client, client.generation(), refresh_token, email);
}

Status<ApiError> refresh_session_since(ApiClient& client, std::uint64_t generation,
                                       const std::string& refresh_token, const std::string& email) {
    // This request bypasses api_request, so a 401 comes back as an error and cannot start another
    // refresh. It carries no bearer token; the refresh token in the body identifies the session.
    HttpRequest request;
    request.method = "POST";
    request.url = client.base_url() + "/api/launcher/auth/refresh";
    add_launcher_headers(request);
    request.headers.emplace_back("x-device-label", client.device_label());
    request.headers.emplace_back("x-device-platform", client.platform());
    attach_json(request, Json{{"refreshToken", refresh_token}});
    auto reply = TRY(client.http().send(request), ApiError::from_http);
    auto value = TRY(read_reply(reply, client.diagnostics().log));
    const std::string* access = string_member(value, "accessToken");
    const std::string* renewed = string_member(value, "refreshToken");
    // Both tokens must be present before anything is changed, so a partial reply leaves the file
    // and the session in memory as they were.
    if (!access || !renewed) {
        return fail(ApiError::unexpected_response());
    }
    // A sign-out (or a new sign-in) after this refresh began wins: nothing is stored or kept.
    std::lock_guard file_lock(client.session_file_lock());
    // The check runs with the session file lock already held and before the save, so a refresh
    // overtaken by then does not write its tokens to the file.
    if (client.generation() != generation) {
        return fail(ApiError::not_signed_in());
    }
    // A failed save does not fail the refresh: the new tokens still go into memory below and serve
    // for the rest of this run.
    discard(save_session_locked(client.files(), StoredSession{*renewed, email, ""}),
            "kept in memory");
    // begin_session and end_session take only the session lock, so the generation can still move
    // during the save. It is therefore compared again, in the same locked step that stores the
    // tokens.
    if (!client.replace_session_if(generation, Session{*access, *renewed, email})) {
        return fail(ApiError::not_signed_in());
    }
    return {};
}

}  // namespace kestova
