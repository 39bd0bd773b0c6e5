/*
 * Sends HTTP requests through curl and follows redirects itself, with one curl transfer for each
 * hop. HttpClient::stream parses the address and loops: run_hop sets up a handle, curl calls
 * on_header and on_body with the Hop, and these pass the final head and body to the caller's
 * HttpBodySink. A redirect goes to follow_redirect, which rewrites the HopRequest for the next
 * pass. HttpClient::send is stream with a sink that gathers the body in a ReplyBody up to a limit.
 * curl's global set-up has to come before the first handle.
 */
#include "api/http_client.h"

#include <curl/curl.h>

#include "api/http_transport.h"
#include "util/try.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace kestova {
namespace {

// stream counts hops from 0 and gives up on a redirect at hop 10, so ten redirects are followed
// and an eleventh is refused.
constexpr int kMaxRedirects = 10;
// Bodies arrive in pieces of up to this size: a large download costs fewer calls and writes.
constexpr long kReceiveBufferBytes = 256L << 10;

// curl's set-up belongs to the process and runs once, before its first handle.
void global_init_once() {
    // call_once makes a second thread wait until the first has finished, so neither goes on to
    // create a handle too early.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7F.
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Cuts the line end off a header line as well as the blanks around a value. A line of nothing else
// becomes empty, which on_header takes as the end of the head.
std::string trim(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_space(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// First set of the upper- or lower-case name.
std::optional<std::string> env_either(const char* upper, const char* lower_name) {
    // The upper-case name wins when both are set. An empty value counts as unset, so the search
    // goes on to the other spelling.
    for (const char* name : {upper, lower_name}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return std::string(value);
        }
    }
    return std::nullopt;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One hop of a transfer: collects the head, then hands the body to the sink unless the hop
// is a redirect that will be followed.
struct Hop {
    // Headers are added line by line; status and content_length are filled in only at the blank
    // line that ends a final head.
    HttpReplyHead head;
    bool reply_started = false;  // a line of the reply came
    bool head_done = false;
    bool is_redirect = false;
    // Set when the sink asked to stop. curl then reports an error of its own, so this flag has to
    // be looked at before the result code.
    bool stopped = false;
    // Neither this nor the handle below is owned. The handle is freed when run_hop returns, so a
    // finished Hop is good only for its head and flags.
    HttpBodySink* sink = nullptr;
    CURL* curl = nullptr;
};

// Other 3xx replies, such as 304, reach the sink as final replies.
bool is_followed_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// curl calls this once for each complete header line, including the blank one at the end. A return
// value other than the line's size aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    std::size_t total = size * count;
    hop->reply_started = true;
    if (line.starts_with("HTTP/")) {
        // A new status line (after 1xx replies): start over.
        hop->head = {};
        hop->head_done = false;
        return total;
    }
    std::string text = trim(line);
    if (!text.empty()) {
        // Only the first colon splits, so "X-Time: 10:30" is stored as x-time and 10:30. A line
        // without a colon is dropped.
        auto colon = text.find(':');
        if (colon != std::string::npos) {
            hop->head.headers.emplace_back(lower(text.substr(0, colon)),
                                           trim(std::string_view(text).substr(colon + 1)));
        }
        return total;
    }
    // The blank line ends a head. A 1xx head is only interim, so its end is passed over and the
    // next status line starts afresh.
    long code = 0;
    curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) {
        return total;
    }
    hop->head.status = static_cast<std::uint16_t>(code);
    // Takes the length only if it is all digits: strtoull would also accept a sign, which the test
    // of the first character excludes, and "12x" fails because parsing stops at the x. Otherwise
    // the length counts as not stated.
    if (auto length = hop->head.header("content-length")) {
        char* end = nullptr;
        unsigned long long value = std::strtoull(length->c_str(), &end, 10);
        if (!length->empty() && end && *end == '\0' &&
            std::isdigit(static_cast<unsigned char>((*length)[0]))) {
            hop->head.content_length = value;
        }
    }
    hop->head_done = true;
    // A redirect status without a Location is a final reply, so follow_redirect can rely on the
    // header being there.
    hop->is_redirect = is_followed_redirect(hop->head.status) && hop->head.header("location");
    // The sink sees only a final head, not that of a followed redirect. Returning 0 on Stop makes
    // curl end the transfer.
    if (!hop->is_redirect && hop->sink->on_head &&
        hop->sink->on_head(hop->head) == StreamStep::Stop) {
        hop->stopped = true;
        return 0;
    }
    return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t total = size * count;
    // Reports a redirect's body as consumed, so that the transfer ends normally and not with a
    // write error.
    if (hop->is_redirect) {
        return total;
    }
    // Without an on_chunk handler the body is read and dropped.
    if (hop->sink->on_chunk &&
        hop->sink->on_chunk(std::string_view(data, total)) == StreamStep::Stop) {
        hop->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return total;
}

// Default ports are already filled in by parse_url, so an https address with and without :443 is
// the same origin.
bool same_origin(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Resolves a Location value against the address it came from.
Result<std::string, HttpError> resolve_location(const std::string& base,
                                                const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        return fail(HttpError{"redirect from an unusable address"});
    }
    std::string target = encode_url_for_curl(location);
    // The handle already holds the base, so curl resolves a relative value against it: the path
    // /a/b?x=1 with the location c gives /a/c. An absolute location replaces the base.
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) {
        return fail(HttpError{"redirect to an unusable address"});
    }
    char* joined = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) {
        return fail(HttpError{"redirect to an unusable address"});
    }
    std::string out(joined);
    curl_free(joined);
    return out;
}

// The request as one hop sends it: a followed 301, 302 or 303 turns it into a body-less GET.
struct HopRequest {
    std::string url;
    std::string method;
    // curl reads the body in place, so this string must stay unchanged until run_hop has returned.
    std::optional<std::string> body;
};

// What one hop is sent with besides its request.
struct HopSetup {
    // The references point to the caller's request and to locals of stream, so a HopSetup must not
    // outlive the pass of the loop that built it.
    const HttpRequest& request;
    const HopRequest& hop;
    const UrlParts& target;
    // Whether the target has the scheme, host and port of the first request, which decides if the
    // bearer token goes along.
    bool at_origin = false;
    std::optional<std::chrono::milliseconds> time_left;  // a whole-exchange limit
    const std::optional<StallRule>& stall;
    bool fresh_connection = false;  // a resend: never on a connection already open
};

// The connection ended under a request that had gone out, before its reply began.
bool connection_ended(CURLcode code) {
    // A timeout or a failed connect is not among these codes and so is not sent again. The code
    // alone does not show that no reply began; run_hop checks reply_started as well.
    return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
           code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
}

// Appends one line; a list that cannot grow stays as it was.
void append_line(Slist& list, const std::string& line) {
    // Appending to a non-empty list returns the same head, so the old pointer is released first; a
    // reset on its own would free the list that was just extended.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
        list.release();
        list.reset(next);
    }
}

// Redirects, decoding, time limits, user agent, protocols and proxies.
void set_connection_options(CURL* h, const HttpClientOptions& options, const HopSetup& setup) {
    // stream follows redirects itself, so that each target is checked before anything is sent to
    // it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The body arrives still compressed if the server sent it so. Its size then agrees with
    // Content-Length, and the reply limit counts these encoded bytes.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    // curl takes 0 as no limit at all; stream reports a timeout itself before it would pass 0 or
    // less.
    if (setup.time_left) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.time_left->count()));
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl reads only the lower-case http_proxy; both spellings are honoured here.
    auto proxy = setup.target.scheme == "https" ? env_either("HTTPS_PROXY", "https_proxy")
                                                : env_either("HTTP_PROXY", "http_proxy");
    // The proxy for the target's scheme comes first, and ALL_PROXY serves only when that one is
    // unset.
    if (!proxy) {
        proxy = env_either("ALL_PROXY", "all_proxy");
    }
    if (proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
        // curl 7.88 fails every request queued on a proxied HTTP/2 connection that the server
        // ends at its request limit, API requests too, which are never sent again. A host that
        // NO_PROXY exempts speaks HTTP/1.1 as well.
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    }
    if (auto no_proxy = env_either("NO_PROXY", "no_proxy")) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy->c_str());
    }
}

// POST, PUT and PATCH always state a length (0 without a body), so that no server waits for a
// body that never comes.
bool sends_length(const HopRequest& hop) {
    // Any other method counts too once it has a body, such as a DELETE with JSON.
    return hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
}

// The header lines of one hop; the bearer token goes only to the request's origin and is kept
// in `authorization` so that it can be wiped after the transfer. curl's form content type is
// never sent.
Slist request_headers(const HopSetup& setup, std::string& authorization) {
    Slist headers;
    if (setup.request.bearer_token && setup.at_origin) {
        authorization = "Authorization: Bearer " + *setup.request.bearer_token;
        append_line(headers, authorization);
    }
    for (const auto& [name, value] : setup.request.headers) {
        // Matters after a redirect has turned a POST into a GET: the caller's headers still name a
        // content type, but the body it described is gone.
        if (!setup.hop.body && lower(name) == "content-type") {
            continue;
        }
        append_line(headers, name + ": " + value);
    }
    if (sends_length(setup.hop)) {
        // A name with nothing after the colon makes curl leave out the header it would add itself.
        // Without this, curl may announce a larger body with Expect and wait for a 100 reply
        // before sending it.
        append_line(headers, "Expect:");
        if (!setup.hop.body) {
            append_line(headers, "Content-Type:");
        }
    }
    return headers;
}

void set_method(CURL* h, const HopRequest& hop) {
    if (hop.method == "GET" && !hop.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (sends_length(hop)) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size is stated so that a body with zero bytes inside goes out whole; curl would
        // otherwise measure it as a C string. It keeps the pointer below without copying the data.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hop.body ? hop.body->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body ? hop.body->data() : "");
    }
    // Replaces only the method's name on the wire. A PUT is a POST transfer sent under the name
    // PUT, and a DELETE without a body is a GET transfer sent as DELETE.
    if (hop.method != "POST") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
}

// Sends one hop and reads its head; the body goes to the sink unless the hop is a redirect.
Result<Hop, HttpError> run_hop(HttpTransport& transport, const HttpClientOptions& options,
                               const HopSetup& setup, HttpBodySink& sink) {
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        return fail(HttpError{"could not start the HTTP client"});
    }
    CURL* h = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, setup.hop.url.c_str());
    // Keeps curl from using signals for its time limits, since a signal concerns the whole process
    // and other threads may be running.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    transport.prepare(h);
    set_connection_options(h, options, setup);
    if (setup.fresh_connection)
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

    // curl copies string options but not lists, so this one and the headers below must live until
    // the transfer is over.
    Slist connect_to;
    for (const auto& entry : options.connect_to) {
        append_line(connect_to, entry);
    }
    if (connect_to) {
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    }
    std::string authorization;
    Slist headers = request_headers(setup, authorization);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    set_method(h, setup.hop);

    Hop hop;
    hop.sink = &sink;
    hop.curl = h;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    TransferOutcome outcome = transport.perform(h, setup.stall);
    authorization.assign(authorization.size(), '\0');
    // Comes before the result code, because a stop by the sink makes curl fail although it is a
    // success here. The reason for the stop is known only to the sink's owner.
    if (hop.stopped) {
        return hop;
    }
    if (outcome.code != CURLE_OK) {
        // The transport's own message comes first, then the details in curl's error buffer, then
        // the general text for the code.
        std::string text = !outcome.message.empty() ? outcome.message
                           : error_text[0]          ? error_text
                                                    : curl_easy_strerror(outcome.code);
        // Marks the one failure that stream may answer with a resend. A message from the
        // transport, or a single line of reply, makes it an ordinary Transport failure.
        const bool unanswered =
            outcome.message.empty() && connection_ended(outcome.code) && !hop.reply_started;
        return fail(
            HttpError{text, unanswered ? HttpFailure::ClosedBeforeReply : HttpFailure::Transport});
    }
    // Without this check the caller could receive a head whose status was never filled in.
    if (!hop.head_done) {
        return fail(HttpError{"reply without a status"});
    }
    return hop;
}

// Points `hop` at the redirect's target: https only, and only where the request allows.
Status<HttpError> follow_redirect(const HttpRequest& request, const HttpReplyHead& head,
                                  HopRequest& hop) {
    // Resolves against the hop that sent the redirect, not against the first request. The location
    // must be present, which is_redirect guarantees.
    auto next = TRY(resolve_location(hop.url, *head.header("location")));
    auto next_parts = parse_url(next);
    // Tests the resolved address, so a relative location that came from an http address is refused
    // as well.
    if (!next_parts || next_parts->scheme != "https") {
        return fail(HttpError{"redirect to a non-https address refused"});
    }
    if (request.allow_redirect && !request.allow_redirect(*next_parts)) {
        return fail(HttpError{"redirect to a host that is not allowed"});
    }
    // 307 and 308 keep the method and the body.
    if (head.status == 301 || head.status == 302 || head.status == 303) {
        hop.method = "GET";
        hop.body.reset();
    }
    hop.url = next;
    return {};
}

// A reply body read whole. Of a stated length it goes straight into one buffer of that size;
// otherwise into pieces, joined once the body is complete, so that the buffer never copies
// itself while it grows (holding the old and the new copy at once) and a body refused at the
// limit has cost no more than the limit.
class ReplyBody {
public:
    // Must come before the first append, as it decides which of the two stores is filled. The
    // length has to be checked against the limit beforehand, or the server's number alone would
    // decide how much is reserved.
    void expect(std::optional<std::uint64_t> length) {
        stated_ = length.has_value();
        if (length)
            whole_.reserve(static_cast<std::size_t>(*length));
    }
    std::uint64_t size() const { return size_; }

    void append(std::string_view chunk) {
        size_ += chunk.size();
        if (stated_) {
            whole_.append(chunk);
            return;
        }
        // Every piece but the last is exactly full. With 100 bytes free in the last piece, a chunk
        // of 300 puts 100 there and 200 into a new piece.
        while (!chunk.empty()) {
            if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
                pieces_.emplace_back();
                // The first piece grows as needed, so a short reply does not take a whole 1 MiB;
                // later pieces get their full size at once.
                if (pieces_.size() > 1)
                    pieces_.back().reserve(kPieceBytes);
            }
            std::string& piece = pieces_.back();
            const std::size_t take = std::min(chunk.size(), kPieceBytes - piece.size());
            piece.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
        }
    }

    // Moves the content out, so the object is finished afterwards. A body in one piece needs no
    // copy; one of 2.5 MiB is joined from three pieces into a buffer reserved for its exact size.
    std::string take() && {
        if (stated_ || pieces_.empty())
            return std::move(whole_);
        if (pieces_.size() == 1)
            return std::move(pieces_.front());
        std::string joined;
        joined.reserve(static_cast<std::size_t>(size_));
        for (std::string& piece : pieces_) {
            joined.append(piece);
            // The swap frees the piece as soon as it is copied, whereas clear would keep its
            // memory until the end.
            std::string().swap(piece);
        }
        return joined;
    }

private:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    bool stated_ = false;
    std::uint64_t size_ = 0;
    std::string whole_;
    std::vector<std::string> pieces_;
};

}  // namespace

// The first one wins when a header is repeated. Names are stored in lower case, so a name asked
// for with capitals finds nothing.
std::optional<std::string> HttpReplyHead::header(std::string_view lower_case_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_case_name) {
            return value;
        }
    }
    return std::nullopt;
}

std::string encode_url_for_curl(std::string_view url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        // Escapes control characters, blanks and bytes outside ASCII: é, the bytes C3 A9 in UTF-8,
        // becomes %C3%A9. A % is left as it is, so existing escapes are not doubled and encoding a
        // second time changes nothing.
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

Result<UrlParts, HttpError> parse_url(std::string_view text) {
    // An address may be parsed before a client has been created, so the set-up is ensured here
    // too.
    global_init_once();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string encoded = encode_url_for_curl(text);
    // curl is not told to guess a scheme, so an address without one is refused.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) {
        return fail(HttpError{"unusable address"});
    }
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || !value) {
            return std::nullopt;
        }
        std::string out(value);
        curl_free(value);
        return out;
    };
    UrlParts parts;
    parts.scheme = lower(part(CURLUPART_SCHEME).value_or(""));
    parts.host = lower(part(CURLUPART_HOST).value_or(""));
    parts.user = part(CURLUPART_USER).value_or("");
    // Records that a password was given without keeping it: the user bob with a password becomes
    // "bob:", and a password alone still leaves ":".
    if (part(CURLUPART_PASSWORD)) {
        parts.user += ":";
    }
    if (auto port = part(CURLUPART_PORT)) {
        parts.explicit_port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
    }
    // Unlike explicit_port, this falls back to the scheme's default: an https address that names
    // no port has an empty explicit_port and 443 here.
    if (auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        parts.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
    }
    parts.path_and_query = part(CURLUPART_PATH).value_or("/");
    if (auto query = part(CURLUPART_QUERY)) {
        parts.path_and_query += "?" + *query;
    }
    if (parts.scheme.empty() || parts.host.empty()) {
        return fail(HttpError{"unusable address"});
    }
    return parts;
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)),
      transport_(std::make_unique<HttpTransport>(options_.extra_ca_file)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    global_init_once();
    if (options.extra_ca_file && !std::filesystem::is_regular_file(*options.extra_ca_file)) {
        return fail(HttpError{"CA file not found: " + options.extra_ca_file->string()});
    }
    // Only shows that curl can hand out a handle; it is freed again when this function returns.
    CurlHandle probe(curl_easy_init());
    if (!probe) {
        return fail(HttpError{"could not start the HTTP client"});
    }
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

// The sink's functions write to locals of this call, which works because stream has finished with
// them when it returns.
Result<HttpReply, HttpError> HttpClient::send(const HttpRequest& request) const {
    const std::uint64_t limit = options_.max_reply_bytes;
    ReplyBody body;
    bool too_large = false;
    HttpBodySink sink;
    sink.on_head = [&](const HttpReplyHead& head) {
        // Refuses by the stated length before any of the body is read or memory is reserved for
        // it.
        if (head.content_length && *head.content_length > limit) {
            too_large = true;
            return StreamStep::Stop;
        }
        body.expect(head.content_length);
        return StreamStep::Continue;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        // The body held is at most limit bytes, so this subtraction cannot wrap. With a limit of
        // 100 and 90 bytes held, a chunk of 10 fits and one of 11 stops the transfer.
        if (chunk.size() > limit - body.size()) {
            too_large = true;
            return StreamStep::Stop;
        }
        body.append(chunk);
        return StreamStep::Continue;
    };
    HttpReply reply;
    reply.head = TRY(stream(request, std::move(sink)));
    // stream returns a stop by the sink as a success, so only this flag tells a reply that was cut
    // off from a whole one.
    if (too_large) {
        return fail(HttpError{"reply longer than " + std::to_string(limit) + " bytes",
                              HttpFailure::ReplyTooLarge});
    }
    reply.body = std::move(body).take();
    return reply;
}

Result<HttpReplyHead, HttpError> HttpClient::stream(const HttpRequest& request,
                                                    HttpBodySink sink) const {
    // Each hop is compared with this first address and not with the hop before it.
    auto origin = TRY(parse_url(request.url));
    HopRequest hop_request{encode_url_for_curl(request.url), request.method, request.body};
    const bool whole_exchange = request.time_limit == TimeLimit::WholeExchange;
    // One deadline covers all redirects and resends of a whole-exchange request, and each hop gets
    // what is left of it. Other requests are given the stall rule instead, so their total length
    // is not limited here.
    auto deadline = std::chrono::steady_clock::now() + options_.total_timeout;
    std::optional<StallRule> stall;
    if (!whole_exchange) {
        stall = StallRule{options_.stall_min_bytes, options_.stall_window};
    }

    int resends_left = request.resends_when_unanswered;
    bool fresh_connection = false;
    for (int hop_index = 0;; ++hop_index) {
        auto target = TRY(parse_url(hop_request.url));
        bool at_origin = same_origin(target, origin);
        // Only a 307 or 308 can lead here, as the other redirects have dropped the body.
        if (!at_origin && hop_request.body) {
            return fail(HttpError{"redirect with a request body to another origin refused"});
        }
        std::optional<std::chrono::milliseconds> time_left;
        if (whole_exchange) {
            time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (time_left->count() <= 0) {
                return fail(HttpError{"Operation timed out after " +
                                      std::to_string(options_.total_timeout.count()) +
                                      " milliseconds"});
            }
        }

        HopSetup setup{request, hop_request, target, at_origin, time_left, stall};
        // The exchange clears the flag, so only the resend itself is forced onto a new connection
        // and not the hops after it.
        setup.fresh_connection = std::exchange(fresh_connection, false);
        auto sent = run_hop(*transport_, options_, setup, sink);
        if (!sent && sent.error().failure == HttpFailure::ClosedBeforeReply && resends_left > 0) {
            // The same hop again; the sink has seen nothing of it.
            --resends_left;
            fresh_connection = true;
            // Cancels the loop's increment, so a resend does not use up one of the allowed
            // redirects.
            --hop_index;
            continue;
        }
        auto hop = TRY(std::move(sent));
        if (hop.stopped || !hop.is_redirect) {
            return hop.head;
        }
        if (hop_index >= kMaxRedirects) {
            return fail(HttpError{"too many redirects"});
        }
        TRY(follow_redirect(request, hop.head, hop_request));
    }
}

}  // namespace kestova
