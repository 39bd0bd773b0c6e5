#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/http_client.h"
#include "api/texts.h"
#include "base/diagnostics.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

class Env;

// Failure of a server call. Other modules raise their own user-facing failures as Server
// (a snake_case code, a Persian message, a status).
struct ApiError {
    enum class Kind { Network, Server, NotSignedIn, InsecureEndpoint, UnexpectedResponse };
    Kind kind = Kind::UnexpectedResponse;
    std::string network;       // Network: the HTTP client's error text
    std::string code;          // Server
    std::string message;       // Server
    std::uint16_t status = 0;  // Server

    static ApiError network_failure(std::string text);
    // Network, except a reply too long to read, which is UnexpectedResponse.
    static ApiError from_http(const HttpError& error);
    static ApiError server(std::string code, std::string message, std::uint16_t status);
    static ApiError not_signed_in();
    static ApiError insecure_endpoint();
    static ApiError unexpected_response();

    bool is_server_status(std::uint16_t s) const { return kind == Kind::Server && status == s; }
    std::string text() const;  // describe_api_error
};

// English display text: "network error: {}", the server message, "not signed in", ...
std::string describe_api_error(const ApiError& error);
// The Persian sentence the user sees.
std::string api_error_text(const ApiError& error);

// The signed-in state in memory. Only refresh_token and email are ever stored.
struct Session {
    std::string access_token;
    std::string refresh_token;
    std::string email;
};

inline constexpr const char* kLauncherCodecs = "brotli,zstd";
inline constexpr const char* kDevicePlatform = "Windows";

// The one server client of the process; shared by std::shared_ptr. Nothing in it changes after
// construction except the session behind its lock.
class ApiClient {
public:
    // Signed out. `base_url` is the https scheme and host, no trailing "/". session.bin goes
    // through `env`. The client's events (a refused refresh, the governor's refusals, the
    // cool-down) go to `diagnostics`, and so does the uploader's outbox.
    ApiClient(Env& env, std::string base_url, std::string device_label,
              std::shared_ptr<HttpClient> http, std::shared_ptr<Diagnostics> diagnostics);

    // Refuses a base URL that does not begin with "https://" (InsecureEndpoint) before the HTTP
    // client is built; a failure to build it is Network.
    static Result<std::shared_ptr<ApiClient>, ApiError> create(
        Env& env, std::string base_url, std::string device_label, HttpClientOptions options,
        std::shared_ptr<Diagnostics> diagnostics);

    const std::string& base_url() const { return base_url_; }
    const std::string& device_label() const { return device_label_; }
    const std::string& platform() const { return platform_; }
    HttpClient& http() const { return *http_; }
    // The Env session.bin goes through.
    Env& files() const { return env_; }
    Diagnostics& diagnostics() const { return *diagnostics_; }

    // A copy of the session; none when signed out.
    std::optional<Session> session() const;
    // The session and its generation, read together.
    std::pair<std::optional<Session>, std::uint64_t> session_and_generation() const;
    bool signed_in() const { return session().has_value(); }

    // The session's generation: raised by every sign-in and sign-out, never by a refresh. A
    // refresh that started under another generation must not bring its session back.
    std::uint64_t generation() const;

    // Sign-in (a new generation).
    void begin_session(Session session);
    // Sign-out (a new generation).
    void end_session();
    // A refresh's result: replaces the session only when `generation` is still current.
    bool replace_session_if(std::uint64_t generation, Session session);

    // One lock over session.bin: its writers and remover hold it, and sign-in and sign-out
    // change the session under it, so the file and the generation move together.
    std::mutex& session_file_lock() const { return session_file_lock_; }

private:
    Env& env_;
    std::string base_url_;
    std::string device_label_;
    std::string platform_ = kDevicePlatform;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<Diagnostics> diagnostics_;
    mutable std::mutex session_lock_;
    std::optional<Session> session_;
    std::uint64_t generation_ = 0;
    mutable std::mutex session_file_lock_;
};

// Told to the page when the server refuses the refresh after a 401: {"message": the user text}.
// The session stays; the page signs out.
inline constexpr std::string_view kSessionExpiredEvent = "session-expired";

// The authorised request with one refresh and one retry on 401. `path` begins with "/" and may
// carry a query.
Result<Json, ApiError> api_request(ApiClient& client, std::string_view method,
                                   std::string_view path, const std::optional<Json>& body);
// One attempt.
Result<Json, ApiError> send_request(ApiClient& client, std::string_view method,
                                    std::string_view path, const std::optional<Json>& body);
// Renews the token pair, stores the new refresh token and replaces the session.
Status<ApiError> refresh_session(ApiClient& client, const std::string& refresh_token,
                                 const std::string& email);
// The same, dropped (NotSignedIn) when a sign-in or sign-out happened after `generation` was
// read.
Status<ApiError> refresh_session_since(ApiClient& client, std::uint64_t generation,
                                       const std::string& refresh_token, const std::string& email);
// Maps an API reply to its JSON value or an ApiError; a 429 starts the server cool-down, whose
// event goes to `log`.
Result<Json, ApiError> read_reply(const HttpReply& reply, DiagLog& log);

// "GET" unless exactly "PUT", "POST", "PATCH" or "DELETE".
std::string request_method(std::string_view method);

}  // namespace kestova
