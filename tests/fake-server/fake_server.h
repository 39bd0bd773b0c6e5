#pragma once

// An in-process fake of the maker's API over HTTPS on 127.0.0.1, for tests and the demo.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace kestova::fake {

using Json = nlohmann::json;

struct FakeServerError {
    std::string message;
    const std::string& text() const { return message; }
};

// Whether a refresh token still works after it bought a new pair.
enum class RefreshTokens { SingleUse, Reusable };
// Whether every request is echoed to standard error as one compact line.
enum class RequestEcho { Off, Stderr };

struct FakeServerOptions {
    // Holds ca.pem, server.pem and server.key; made at start when any is missing.
    std::filesystem::path state_dir;
    // 0 takes any free port.
    int port = 0;
    RefreshTokens refresh_tokens = RefreshTokens::SingleUse;
    RequestEcho echo = RequestEcho::Off;
    // Names the server certificate carries besides localhost and 127.0.0.1, for clients that
    // reach the server through a proxy under another host's name.
    std::vector<std::string> host_names;
};

struct FakeUser {
    std::string email;
    std::string password;
    // The user object of sign-in and /auth/me; "email" is filled in when absent. Null: the
    // sign-in reply has no "user" member.
    Json profile = Json::object();
};

struct TokenPair {
    std::string access_token;
    std::string refresh_token;
};

struct LoggedRequest {
    std::uint64_t seq = 0;
    std::string method;
    std::string path;   // decoded, without the query
    std::string query;  // raw text after "?", empty when there is none
    // Sorted by name (the transport does not keep arrival order); names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 0;  // the reply's status; 0 while the request is still being handled

    // First header of that name, case-insensitive.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // Decoded value of a query key.
    std::optional<std::string> query_param(std::string_view key) const;
    // The body parsed as JSON; null when it is empty or not JSON.
    Json json_body() const;
};

enum class PathMatch { Exact, Prefix };

// Whether a media reply states its Content-Length or goes out chunked without one.
enum class MediaLength { Announced, Unannounced };

// What body a scripted reply carries.
enum class FailureBody {
    Standard,   // with a scripted status: {"code","error"}; without: the real reply's body
    Empty,      // no body at all
    Truncated,  // Content-Length of the full body, half of it sent, then the connection drops
    NotJson,    // an HTML error page
    Custom,     // custom_body as given
    Huge,       // a JSON array of zeros, huge_bytes long, made as it is sent
};

enum class RedirectTarget {
    None,
    SameHostHttps,  // https://127.0.0.1:{this port}{location}
    PlainHttp,      // http://127.0.0.1:{this port}{location}
    OtherPort,      // https://127.0.0.1:{a port nobody listens on}{location}
    Custom,         // location as given
};

// The next `times` requests matching path (and method) get this reply instead of the real one.
struct ScriptedFailure {
    std::string path;  // compared with the decoded path, without the query
    PathMatch match = PathMatch::Exact;
    std::string method;  // empty matches every method
    int times = 1;       // 0 or less: every matching request until the scripts are cleared

    // Set: the reply is scripted. Unset: the real handler answers, then `body` applies to its
    // reply (Standard leaves it alone), so a delay or a truncation can wrap a real reply.
    std::optional<int> status;
    FailureBody body = FailureBody::Standard;
    std::optional<std::string> code;   // default by status: token_expired, too_many_requests, ...
    std::optional<std::string> error;  // default: a Persian text matching the code
    std::string custom_body;
    std::string content_type = "application/json";
    std::uint64_t huge_bytes = 0;                      // for FailureBody::Huge, at least 3
    MediaLength huge_length = MediaLength::Announced;  // Unannounced: chunked
    std::chrono::milliseconds delay{0};                // before anything is sent
    // Set: the body goes out `trickle_bytes` at a time, one piece per interval.
    std::chrono::milliseconds trickle_interval{0};
    std::size_t trickle_bytes = 1;
    std::optional<std::string> retry_after;          // the Retry-After header, verbatim
    std::optional<Json> retry_after_body;            // member "retryAfter" of the error body
    RedirectTarget redirect = RedirectTarget::None;  // status defaults to 302
    std::string location;       // redirect path (default: the request's own) or the Custom URL
    bool expire_token = false;  // the bearer token the request carried stops working

    static ScriptedFailure with_status(std::string path, int status);
    static ScriptedFailure empty_body(std::string path, int status = 200);
    static ScriptedFailure truncated(std::string path);  // the real reply, cut
    static ScriptedFailure not_json(std::string path, int status = 502);
    // 200 with a valid JSON body of `bytes` bytes that is never held whole.
    static ScriptedFailure huge_json(std::string path, std::uint64_t bytes, MediaLength length);
    static ScriptedFailure delayed(std::string path, std::chrono::milliseconds delay);
    // The real reply, one byte per interval.
    static ScriptedFailure trickled(std::string path, std::chrono::milliseconds interval);
    static ScriptedFailure too_many_requests(std::string path,
                                             std::optional<std::string> retry_after);
    static ScriptedFailure redirect_to(std::string path, RedirectTarget target, int status = 302);
    // 401 token_expired, and the presented access token no longer works: only a refresh helps.
    static ScriptedFailure expired_token(std::string path);
};

// Reads the control-path form of a script (README.md in this folder).
Result<ScriptedFailure, FakeServerError> scripted_failure_from_json(const Json& value);

// Makes a test CA and a server certificate (SAN localhost, 127.0.0.1 and `host_names`) with the
// openssl command: dir/ca.pem, dir/server.pem, dir/server.key. Existing complete sets are kept.
Status<FakeServerError> ensure_test_certificates(const std::filesystem::path& dir,
                                                 const std::vector<std::string>& host_names = {});

// A loopback port with nobody listening a moment ago (1 when none could be found): for redirects
// that must lead nowhere, and for servers a test starts on a port of its choosing.
int unused_loopback_port();

// Lower-case hexadecimal SHA-256, the blob name of those bytes.
std::string sha256_hex(std::string_view bytes);

class FakeServer {
public:
    explicit FakeServer(FakeServerOptions options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Makes the certificates when needed, binds 127.0.0.1 and serves on a thread of its own.
    Status<FakeServerError> start();
    // Cuts scripted delays and trickles short, then waits for the serving threads.
    void stop();
    // Ends the scripted delays and trickle pauses waiting now: their replies go on at once.
    void release_delays();

    std::string url() const;  // https://127.0.0.1:PORT, no trailing slash
    int port() const;
    std::filesystem::path ca_file() const;

    // Fixtures (any time, also before start).
    void add_user(FakeUser user);
    // Tokens for a known user without a sign-in request; empty pair for an unknown e-mail.
    TokenPair issue_tokens(const std::string& email);
    void set_games(Json games);  // the array answered in {"games": [...]} by GET /games
    void set_install_config(std::int64_t game_id, Json config);
    std::optional<Json> install_config(std::int64_t game_id) const;
    // ETag "\"{game id}-{revision}\"", new on every call.
    void set_manifest(std::int64_t game_id, Json manifest);
    // nullopt sends no ETag at all.
    void set_manifest(std::int64_t game_id, Json manifest, std::optional<std::string> etag);
    std::optional<std::string> manifest_etag(std::int64_t game_id) const;
    // Returns the blob name (SHA-256 of the bytes).
    std::string add_blob(std::int64_t package_id, std::string bytes);
    void add_blob(std::int64_t package_id, const std::string& name, std::string bytes);
    void set_login_appearance(Json appearance);
    // nullopt: GET /update/check answers 204 (no update).
    void set_update_info(std::optional<Json> release);
    // A JSON reply for any authorised path; path may carry a query, which then must match
    // exactly (a reply without a query serves every query).
    void set_reply(const std::string& method, const std::string& path, Json body, int status = 200);
    // Raw bytes under /media/..., no authorisation (for video and update downloads).
    void set_media(const std::string& path, std::string bytes,
                   std::string content_type = "video/mp4",
                   MediaLength length = MediaLength::Announced);
    // `size` zero bytes under /media/..., made as they are sent, for bodies too large to hold.
    void set_media_of_size(const std::string& path, std::uint64_t size, MediaLength length);
    // The game page's details of one game (merged into its entry) and its other players
    // ({"game": {...}, "players": [{name, avatar, seconds}]}), for GET /playtime?gameId=.
    void set_statistics(std::int64_t game_id, Json statistics);
    // Loads users.json, games.json, login-appearance.json, install.json, manifests/{id}.json,
    // blobs/{package id}/{name}, replies.json, update.json, statistics.json and media/ where
    // present.
    Status<FakeServerError> load_fixture_dir(const std::filesystem::path& dir);

    // Sessions.
    void expire_access_tokens();
    void expire_access_token(const std::string& token);
    void revoke_refresh_tokens();
    bool access_token_valid(const std::string& token) const;

    // Scripted failures, applied in the order they were added.
    void script(ScriptedFailure failure);
    void clear_scripts();
    std::size_t pending_scripts() const;

    // Request log of every request outside /__control/, thread-safe copies.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_to(std::string_view path) const;
    std::size_t request_count(std::string_view path) const;
    // Waits until at least `count` requests to `path` have been answered.
    bool wait_for_requests(std::string_view path, std::size_t count,
                           std::chrono::milliseconds timeout) const;
    void clear_requests();
    // The most requests (outside the control path) under way at once since start or reset.
    std::size_t peak_in_flight() const;
    void reset_peak_in_flight();
    // TCP connections accepted since start or reset (control-path connections included). The
    // server keeps a connection for 100 requests, then closes it.
    std::size_t connections_accepted() const;
    void reset_connections_accepted();
    // Bytes of FailureBody::Huge replies written to their connections so far.
    std::uint64_t huge_bytes_sent() const;

    // What the server received, in arrival order.
    std::vector<Json> installed_reports() const;  // bodies of POST /patch/installed
    std::vector<Json> client_events() const;      // every element of {events: [...]}
    std::vector<Json> playtime_sessions() const;  // every element of {sessions: [...]}
    std::vector<Json> update_events() const;      // bodies of POST /update/event

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestova::fake
