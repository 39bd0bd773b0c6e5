#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.h"
#include "util/result.h"

// The one HTTPS client of the process, over libcurl. curl's headers stay in src/api's sources.
namespace kestova {

class HttpTransport;

struct HttpClientOptions {
    std::string user_agent;
    std::chrono::milliseconds total_timeout{60'000};  // a whole exchange, body included
    std::chrono::milliseconds connect_timeout{60'000};
    // A body download fails once fewer than stall_min_bytes arrive within stall_window.
    std::chrono::milliseconds stall_window{60'000};
    std::uint64_t stall_min_bytes = 1024;
    // send() refuses a longer reply, by its stated length or once that many bytes came.
    std::uint64_t max_reply_bytes = build::kMaxJsonReplyBytes;
    std::optional<std::filesystem::path> extra_ca_file;  // trusted besides the system roots
    // Development seam: curl's CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT"), so
    // that tests can reach a named host on 127.0.0.1.
    std::vector<std::string> connect_to;
};

enum class HttpFailure {
    Transport,          // connection, TLS, timeout, unusable address, refused redirect
    ClosedBeforeReply,  // the connection ended after the request went out, before any reply byte
    ReplyTooLarge,      // send(): the body is longer than max_reply_bytes
};

struct HttpError {
    std::string message;  // curl's own wording, or ours for refusals
    HttpFailure failure = HttpFailure::Transport;
    const std::string& text() const { return message; }
};

// The parts of an absolute address, as curl's parser reads it.
struct UrlParts {
    std::string scheme;                          // lower case
    std::string host;                            // lower case, brackets kept for IPv6
    std::string user;                            // user info, empty when none
    std::optional<std::uint16_t> explicit_port;  // only when written in the address
    std::uint16_t port = 0;                      // the effective port
    std::string path_and_query;
};
Result<UrlParts, HttpError> parse_url(std::string_view url);

// Percent-encodes what curl refuses in an address (blanks, control characters, bytes of
// non-ASCII characters); everything else, "%" included, is kept as written.
std::string encode_url_for_curl(std::string_view url);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What bounds a request in time, besides the connect limit.
enum class TimeLimit {
    WholeExchange,   // the total timeout: small replies read whole
    WhileBytesFlow,  // no total; the stall rule: large bodies that may take long on a slow line
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE
    std::string url;
    HttpHeaders headers;                      // sent in this order
    std::optional<std::string> bearer_token;  // "Authorization: Bearer ..."; never logged
    std::optional<std::string> body;  // sent as is, any method; the caller sets Content-Type
    TimeLimit time_limit = TimeLimit::WholeExchange;
    // How often the request goes out again, each time on a new connection, when the connection
    // it went out on ended before any byte of its reply came (a server's GOAWAY, reset or close
    // at its request limit). Only for requests that are safe to repeat.
    int resends_when_unanswered = 0;
    // Called for every redirect target (after the client's own checks: https only); false
    // refuses the redirect with a Network failure.
    std::function<bool(const UrlParts&)> allow_redirect;
};

struct HttpReplyHead {
    std::uint16_t status = 0;
    HttpHeaders headers;                          // names in lower case, in arrival order
    std::optional<std::uint64_t> content_length;  // only when stated exactly
    std::optional<std::string> header(std::string_view lower_case_name) const;
};

struct HttpReply {
    HttpReplyHead head;
    std::string body;  // the bytes as sent (curl's content decoding is off)
    std::uint16_t status() const { return head.status; }
    std::optional<std::string> header(std::string_view name) const { return head.header(name); }
};

// What a streaming reader wants after each step.
enum class StreamStep { Continue, Stop };

// A streaming reader: sees the final reply's head, then its body in chunks. Stop ends the
// transfer at once without an error.
struct HttpBodySink {
    std::function<StreamStep(const HttpReplyHead&)> on_head;
    std::function<StreamStep(std::string_view chunk)> on_chunk;
};

// Redirects are followed by the client itself (ten of them; the eleventh fails): only to https
// addresses; the bearer token and the body go only to the request's own scheme, host and port.
// 301, 302 and 303 turn a request with a body into a GET without one; 307 and 308 to another
// origin with a body fail. Requests share a few pools of connections (HTTP/2 multiplexed when
// the server offers it, kept alive otherwise; requests one after another keep to the first),
// TLS sessions and one loaded CA store; through a proxy they speak HTTP/1.1, one request at a
// time per connection.
class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options);

    // Sends one request and reads the whole reply body.
    Result<HttpReply, HttpError> send(const HttpRequest& request) const;
    // Sends one request and hands the reply to `sink`; answers the head of the final reply.
    Result<HttpReplyHead, HttpError> stream(const HttpRequest& request, HttpBodySink sink) const;

    const HttpClientOptions& options() const { return options_; }

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    explicit HttpClient(HttpClientOptions options);
    HttpClientOptions options_;
    std::unique_ptr<HttpTransport> transport_;
};

}  // namespace kestova
