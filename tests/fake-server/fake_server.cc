/*
 * Runs an HTTPS server on the loopback address, lets tests arrange its replies and shows them what
 * arrived. start() binds the port and starts the accept thread; each connection then passes
 * through CountingQueue to a worker, which calls Impl::handle. That logs the request, lets the
 * first matching script shape the reply or else calls route(), and records the status. Tests and
 * workers share Impl, whose maps, lists and log are guarded by one mutex. Bodies made in pieces
 * are sent after handle() has returned, so their lambdas keep what they need. stop() ends the
 * delays and joins the thread before the server is destroyed.
 */
#include "fake-server/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace {

constexpr std::string_view kControlPrefix = "/__control/";

// Like a production server: connections live for many requests, and a burst of new ones waits
// in the listen queue instead of being refused.
constexpr std::size_t kKeepAliveRequests = 100;
constexpr int kListenBacklog = 128;
// A connection holds its worker while it lives, scripted delays and trickled bodies included, so
// this bounds how many can be served at once.
constexpr std::size_t kServingThreads = 32;

// httplib hands every accepted connection to its task queue once, so counting there counts
// connections.
class CountingQueue : public httplib::TaskQueue {
public:
    CountingQueue(std::size_t threads, std::atomic<std::size_t>& accepted)
        : pool_(threads), accepted_(accepted) {}
    void enqueue(std::function<void()> fn) override {
        // Counted before the task can run, so a test that has received a reply finds its
        // connection included.
        accepted_.fetch_add(1);
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<std::size_t>& accepted_;
};

// "/a?x=1&y=2" gives "x=1&y=2", still encoded as it was sent.
std::string raw_query(const httplib::Request& req) {
    auto mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

bool script_matches(const ScriptedFailure& failure, const httplib::Request& req) {
    // An empty method in the script matches every request method. With a prefix match, "/media/"
    // takes "/media/a.png", and a request path shorter than the prefix does not match.
    if (!failure.method.empty() && failure.method != req.method) {
        return false;
    }
    if (failure.match == PathMatch::Exact) {
        return req.path == failure.path;
    }
    return req.path.compare(0, failure.path.size(), failure.path) == 0;
}

// Clears the fields by which httplib chooses a provider over the body string; left set, the old
// provider would be sent in place of a new body.
void drop_content_provider(httplib::Response& res) {
    res.content_provider_ = nullptr;
    res.content_length_ = 0;
    res.is_chunked_content_provider_ = false;
}

// States the full length, sends half of it, then drops the connection.
void set_truncated(httplib::Response& res, const std::string& content_type) {
    // The old provider and its length are copied before set_content_provider overwrites them. For
    // 1000 bytes the header announces 1000, calls below offset 500 are passed on with the length
    // capped, and a call at 500 returns false, which makes httplib drop the connection.
    if (res.content_provider_ && !res.is_chunked_content_provider_) {
        auto inner = res.content_provider_;
        size_t total = res.content_length_;
        res.set_content_provider(
            total, content_type,
            [inner, half = total / 2](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset >= half) {
                    return false;
                }
                return inner(offset, std::min(length, half - offset), sink);
            });
        return;
    }
    // Moved into shared storage, because the lambda runs after the handler has returned.
    auto shared = std::make_shared<const std::string>(std::move(res.body));
    res.body.clear();
    res.set_content_provider(shared->size(), content_type,
                             [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                 size_t half = shared->size() / 2;
                                 // The write and the failure share one call: of 7 announced bytes
                                 // 3 go out, then false ends the connection. A body of one byte
                                 // sends nothing.
                                 if (offset < half) {
                                     sink.write(shared->data() + offset, half - offset);
                                 }
                                 return false;
                             });
}

constexpr std::uint64_t kHugePiece = 256 * 1024;

// Byte `offset` of "[0,0,...,0]" padded with one blank to `total` bytes.
char huge_byte(std::uint64_t offset, std::uint64_t total) {
    // The place of the closing bracket. A total of 10 gives 2 + 7 / 2 * 2 = 8, so the text is
    // "[0,0,0,0]" with the blank at offset 9; a total of 9 ends on the bracket itself. The total
    // must be at least 3 or the unsigned subtraction wraps, which is why apply_script raises
    // smaller sizes.
    const std::uint64_t closing = 2 + (total - 3) / 2 * 2;
    if (offset == 0)
        return '[';
    // Zeros sit on odd offsets and commas on even ones. As the offset counts from the start of the
    // whole body, the pieces join correctly wherever they are cut.
    if (offset < closing)
        return offset % 2 == 0 ? ',' : '0';
    return offset == closing ? ']' : ' ';
}

// A valid JSON body of `total` bytes, made piece by piece as it is sent.
void set_huge(FakeServer::Impl& impl, httplib::Response& res, const std::string& content_type,
              std::uint64_t total, MediaLength length) {
    drop_content_provider(res);
    res.body.clear();
    res.headers.erase("Content-Type");
    // Holds Impl by reference, which works because stop() joins the serving thread before Impl is
    // destroyed.
    auto piece = [&impl, total](std::uint64_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
            sink.done();
            return true;
        }
        std::string bytes(std::min(kHugePiece, total - offset), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = huge_byte(offset + i, total);
        // When the client has hung up the write fails and the counter stays put, so
        // huge_bytes_sent shows how far the sending got.
        if (!sink.write(bytes.data(), bytes.size()))
            return false;
        impl.huge_bytes_sent += bytes.size();
        return true;
    };
    if (length == MediaLength::Unannounced) {
        res.set_chunked_content_provider(content_type, piece);
    } else {
        res.set_content_provider(total, content_type,
                                 [piece](size_t offset, size_t, httplib::DataSink& sink) {
                                     return piece(offset, sink);
                                 });
    }
}

// Wraps whatever body the reply has into pieces sent one per interval.
void set_trickled(FakeServer::Impl& impl, httplib::Response& res, const std::string& content_type,
                  std::chrono::milliseconds interval, std::size_t piece) {
    // A piece of 0 would send nothing, and the offset would stop moving.
    piece = std::max<std::size_t>(piece, 1);
    httplib::ContentProvider inner = res.content_provider_;
    std::size_t total = res.content_length_;
    if (!inner || res.is_chunked_content_provider_) {
        // A plain body gets a provider of its own, so that the pacing below can treat it like one
        // that already streams.
        auto shared = std::make_shared<const std::string>(std::move(res.body));
        total = shared->size();
        inner = [shared](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(shared->data() + offset, length);
        };
    }
    res.body.clear();
    res.set_content_provider(
        total, content_type,
        [&impl, inner, interval, piece](size_t offset, size_t length, httplib::DataSink& sink) {
            // The first piece leaves at once and a wait precedes each later one: 10 bytes in
            // pieces of 4 go out as 4, 4 and 2 with two waits. False from the sleep means that the
            // server is stopping; returning it cuts the reply so that stop() need not wait for the
            // rest.
            if (offset > 0 && !impl.sleep_unless_stopping(interval)) {
                return false;
            }
            return inner(offset, std::min(length, piece), sink);
        });
}

bool has_no_body(int status) {
    return status == 204 || status == 304 || status < 200;
}

constexpr const char* kHtmlPage =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
    "<body><h1>Bad Gateway</h1></body></html>";

}  // namespace

// The address is zeroed, and binding port 0 makes the kernel choose a free port, which getsockname
// reads back. Closing the socket leaves nothing listening there. Port 1 is the answer when a call
// fails.
int unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// ---- Impl: dispatch, log, scripts

void FakeServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    // Control requests stay out of the log, the scripts and the in-flight count, so steering the
    // server does not disturb what a test measures.
    if (req.path.compare(0, kControlPrefix.size(), kControlPrefix) == 0) {
        control(req, res);
        return;
    }
    std::uint64_t seq = log_request(req);
    {
        std::lock_guard lock(mutex);
        // Counted before the script runs, so a scripted delay holds requests here and the peak
        // shows how many a client keeps open in parallel.
        peak_in_flight = std::max(peak_in_flight, ++in_flight);
    }
    try {
        // An exception escaping from here would skip the steps below: in_flight would stay one too
        // high and wait_for_requests would miss the request.
        if (auto failure = take_script(req)) {
            apply_script(*failure, req, res);
        } else {
            route(req, res);
        }
    } catch (const std::exception& e) {
        // A fixture of the wrong shape; the test sees the reason in the reply.
        reply_error(res, 500, "fake_server_fault", e.what());
    }
    {
        std::lock_guard lock(mutex);
        --in_flight;
    }
    // Runs before httplib sends the reply, so a waiting test may wake while the body is still on
    // its way.
    finish_log(seq, res.status);
    if (options.echo == RequestEcho::Stderr) {
        // Method, path and status only: queries, headers and bodies may carry secrets.
        std::fprintf(stderr, "[fake-server] %s %s %d\n", req.method.c_str(), req.path.c_str(),
                     res.status);
    }
}

std::uint64_t FakeServer::Impl::log_request(const httplib::Request& req) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    entry.query = raw_query(req);
    for (const auto& [key, value] : req.headers) {
        // The transport adds these itself; they were not sent by the client.
        if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
            key == "LOCAL_PORT") {
            continue;
        }
        entry.headers.emplace_back(key, value);
    }
    entry.body = req.body;
    // Locked after the copying, so that a large body does not hold up others. Number and place in
    // the log are given together, which keeps the log in seq order.
    std::lock_guard lock(mutex);
    entry.seq = next_seq++;
    log.push_back(std::move(entry));
    return log.back().seq;
}

void FakeServer::Impl::finish_log(std::uint64_t seq, int status) {
    {
        std::lock_guard lock(mutex);
        // Searched from the back, where recent requests are. If clear_requests has removed the
        // entry meanwhile, nothing is written.
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->seq == seq) {
                // httplib turns a status the handler left unset into 200, so the log says the
                // same. A number other than 0 is also what marks the entry as answered for
                // wait_for_requests.
                it->status = status <= 0 ? 200 : status;
                break;
            }
        }
    }
    answered.notify_all();
}

// The first match in the order added wins, so a broad script hides those behind it. With times 2
// the first match leaves 1 and the second erases the script; one whose times is 0 or less is not
// used up.
std::optional<ScriptedFailure> FakeServer::Impl::take_script(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        if (!script_matches(*it, req)) {
            continue;
        }
        ScriptedFailure taken = *it;
        if (it->times > 0 && --it->times == 0) {
            scripts.erase(it);
        }
        return taken;
    }
    return std::nullopt;
}

// Each step works on the result of the one before: the wait, the expired token, the reply, its
// headers, the form of the body and the pacing. A scripted status or redirect keeps route() from
// running, so the request changes no fixtures; with neither, the normal reply is made and then
// reshaped.
void FakeServer::Impl::apply_script(const ScriptedFailure& failure, const httplib::Request& req,
                                    httplib::Response& res) {
    if (failure.delay.count() > 0 && !sleep_unless_stopping(failure.delay)) {
        res.status = 503;
        return;
    }
    // Done before route(), so that authorise() answers this very request with "token_expired". The
    // lock ends with the inner block because route() takes the same mutex.
    if (failure.expire_token) {
        if (auto token = bearer_token(req)) {
            std::lock_guard lock(mutex);
            auto it = access_tokens.find(*token);
            if (it != access_tokens.end()) {
                it->second.expired = true;
            }
        }
    }

    bool scripted = failure.status.has_value() || failure.redirect != RedirectTarget::None;
    if (!scripted) {
        route(req, res);
    } else {
        // A redirect without a status becomes a 302; an explicit one such as 307 is kept.
        int status = failure.status.value_or(302);
        res.status = status;
        if (failure.redirect != RedirectTarget::None) {
            // Without a location the request's own target is used, query included, so the redirect
            // leads to the same path on the chosen base. Custom clears the base, which lets the
            // location be a complete address.
            std::string where = failure.location.empty() ? req.target : failure.location;
            std::string base = "https://127.0.0.1:" + std::to_string(port);
            if (failure.redirect == RedirectTarget::PlainHttp) {
                base = "http://127.0.0.1:" + std::to_string(port);
            } else if (failure.redirect == RedirectTarget::OtherPort) {
                base = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
            } else if (failure.redirect == RedirectTarget::Custom) {
                base.clear();
            }
            res.set_header("Location", base + where);
        } else if (!has_no_body(status)) {
            // Each default follows from the value before it: the status gives the code and the
            // code gives the text.
            std::string code = failure.code.value_or(default_error_code(status));
            Json body{{"code", code}, {"error", failure.error.value_or(default_error_text(code))}};
            if (failure.retry_after_body) {
                body["retryAfter"] = *failure.retry_after_body;
            }
            reply_json(res, status, body);
        }
    }
    if (failure.retry_after) {
        res.set_header("Retry-After", *failure.retry_after);
    }

    // Read before the switch, since several cases erase the header while trickling still needs a
    // type.
    std::string type = res.get_header_value("Content-Type");
    if (type.empty()) {
        type = failure.content_type;
    }
    switch (failure.body) {
        case FailureBody::Standard:
            break;
        case FailureBody::Empty:
            res.body.clear();
            res.headers.erase("Content-Type");
            drop_content_provider(res);
            break;
        case FailureBody::Truncated:
            set_truncated(res, type);
            break;
        case FailureBody::NotJson:
            drop_content_provider(res);
            res.headers.erase("Content-Type");
            res.set_content(kHtmlPage, "text/html");
            break;
        case FailureBody::Custom:
            drop_content_provider(res);
            res.headers.erase("Content-Type");
            res.set_content(failure.custom_body, failure.content_type);
            break;
        case FailureBody::Huge:
            // 3 bytes are the smallest array with an element, "[0]".
            set_huge(*this, res, failure.content_type,
                     std::max<std::uint64_t>(failure.huge_bytes, 3), failure.huge_length);
            break;
    }
    // Comes last so that it paces the body chosen above.
    if (failure.trickle_interval.count() > 0) {
        set_trickled(*this, res, type, failure.trickle_interval, failure.trickle_bytes);
    }
}

bool FakeServer::Impl::sleep_unless_stopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // Remembered per wait, so release_delays() ends the waits under way and a later one runs its
    // full time. A wait that ran out and one that was released both return true.
    const std::uint64_t released = releases;
    wake.wait_for(lock, duration, [&] { return stopping || releases != released; });
    return !stopping;
}

// The caller must hold the mutex. The access entry remembers its refresh token so that logout can
// remove both.
TokenPair FakeServer::Impl::issue_tokens_locked(const std::string& email) {
    TokenPair pair{random_token("at"), random_token("rt")};
    access_tokens[pair.access_token] = AccessToken{email, pair.refresh_token, false};
    refresh_tokens[pair.refresh_token] = email;
    return pair;
}

// ---- FakeServer

FakeServer::FakeServer(FakeServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->options = std::move(options);
}

// The handlers hold raw pointers to Impl, so the serving thread has to end before the members go.
FakeServer::~FakeServer() {
    stop();
}

// The server is built in a local variable and handed to Impl after the last check, so a failed
// start leaves impl_->http null and can be tried again.
Status<FakeServerError> FakeServer::start() {
    if (impl_->http) {
        return fail(FakeServerError{"the fake server is already running"});
    }
    const auto& dir = impl_->options.state_dir;
    if (dir.empty()) {
        return fail(FakeServerError{"the fake server needs a state folder"});
    }
    if (auto made = ensure_test_certificates(dir, impl_->options.host_names); !made) {
        return made;
    }
    auto http = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(),
                                                     (dir / "server.key").c_str());
    if (!http->is_valid()) {
        return fail(
            FakeServerError{"the server certificate could not be loaded from " + dir.string()});
    }
    // httplib takes ownership of the queue, while the counter lives in Impl and outlasts it.
    http->new_task_queue = [impl = impl_.get()] {
        return new CountingQueue(kServingThreads, impl->connections_accepted);
    };
    http->set_payload_max_length(64u << 20);
    http->set_tcp_nodelay(true);  // accepted connections inherit it from the listening socket
    http->set_keep_alive_max_count(kKeepAliveRequests);
    int listening = -1;
    // Called while bind creates the socket, so the reference to the local variable is still valid.
    // It is how the descriptor is obtained for the second listen() below.
    http->set_socket_options([&listening](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    // An idle kept-alive connection holds a worker; stop() waits for it at most this long.
    http->set_keep_alive_timeout(1);
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    // The same catch-all for each method, so that unknown paths are logged too before they get
    // their 404.
    http->Get(".*", handler);
    http->Post(".*", handler);
    http->Put(".*", handler);
    http->Patch(".*", handler);
    http->Delete(".*", handler);
    http->Options(".*", handler);

    // One call returns the port or -1, the other just success, so both are brought to one form in
    // which 0 or less is a failure.
    int port =
        impl_->options.port == 0
            ? http->bind_to_any_port("127.0.0.1")
            : (http->bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1);
    if (port <= 0) {
        return fail(FakeServerError{"the fake server could not bind 127.0.0.1"});
    }
    // httplib listens with a backlog of 5; listening again on the bound socket raises it.
    if (listening >= 0 && ::listen(listening, kListenBacklog) != 0) {
        return fail(FakeServerError{"the fake server could not listen on 127.0.0.1"});
    }
    // Set before the thread starts, since apply_script reads it without the lock to build redirect
    // addresses.
    impl_->port = port;
    impl_->http = std::move(http);
    impl_->thread = std::thread([server = impl_->http.get()] { server->listen_after_bind(); });
    // Bound before the thread starts, so connections queue until it accepts them. stop() only
    // reaches a loop that is already running, so wait for it.
    while (!impl_->http->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

void FakeServer::stop() {
    if (!impl_->http) {
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so that a wait which has just tested its condition cannot miss the
        // notification.
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // The delays are woken before this because the join below waits for the workers, and a
    // sleeping one would hold it up.
    impl_->http->stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    // Destroyed after the join, as the thread uses it. A null pointer and a cleared flag let
    // start() run again; fixtures and log are kept.
    impl_->http.reset();
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = false;
}

void FakeServer::release_delays() {
    {
        std::lock_guard lock(impl_->mutex);
        // A counter needs no reset, whereas a flag left set would also end delays that begin
        // later.
        ++impl_->releases;
    }
    impl_->wake.notify_all();
}

std::string FakeServer::url() const {
    return "https://127.0.0.1:" + std::to_string(port());
}
int FakeServer::port() const {
    return impl_->port;
}
std::filesystem::path FakeServer::ca_file() const {
    return impl_->options.state_dir / "ca.pem";
}

void FakeServer::add_user(FakeUser user) {
    // A profile that is not an object stays as given; when it is null, login leaves "user" out of
    // its reply.
    if (user.profile.is_object() && !user.profile.contains("email")) {
        user.profile["email"] = user.email;
    }
    std::lock_guard lock(impl_->mutex);
    std::string key = user.email;
    impl_->users[key] = std::move(user);
}

TokenPair FakeServer::issue_tokens(const std::string& email) {
    std::lock_guard lock(impl_->mutex);
    // An unknown e-mail gives a default pair instead of tokens with no user behind them.
    if (!impl_->users.count(email)) {
        return {};
    }
    return impl_->issue_tokens_locked(email);
}

void FakeServer::set_games(Json games) {
    std::lock_guard lock(impl_->mutex);
    impl_->games = std::move(games);
}

void FakeServer::set_install_config(std::int64_t game_id, Json config) {
    // A status given by the test is kept, even one that does not fit the folders, until an install
    // POST or DELETE works it out again.
    if (config.is_object() && !config.contains("status")) {
        refresh_install_status(config);
    }
    std::lock_guard lock(impl_->mutex);
    impl_->install_configs[game_id] = std::move(config);
}

std::optional<Json> FakeServer::install_config(std::int64_t game_id) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->install_configs.find(game_id);
    if (it == impl_->install_configs.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeServer::set_manifest(std::int64_t game_id, Json manifest) {
    std::lock_guard lock(impl_->mutex);
    // The revision is shared by all games: from 0, a call for game 7 gives "7-1" and the next, for
    // game 9, "9-2". Setting an equal manifest again therefore changes its tag.
    std::string etag =
        "\"" + std::to_string(game_id) + "-" + std::to_string(++impl_->manifest_revision) + "\"";
    impl_->manifests[game_id] = ManifestEntry{std::move(manifest), std::move(etag)};
}

void FakeServer::set_manifest(std::int64_t game_id, Json manifest,
                              std::optional<std::string> etag) {
    std::lock_guard lock(impl_->mutex);
    impl_->manifests[game_id] = ManifestEntry{std::move(manifest), std::move(etag)};
}

std::optional<std::string> FakeServer::manifest_etag(std::int64_t game_id) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->manifests.find(game_id);
    if (it == impl_->manifests.end()) {
        return std::nullopt;
    }
    return it->second.etag;
}

std::string FakeServer::add_blob(std::int64_t package_id, std::string bytes) {
    // Hashed before the bytes are moved away.
    std::string name = sha256_hex(bytes);
    add_blob(package_id, name, std::move(bytes));
    return name;
}

// The name is not compared with the bytes, so a test can serve content that does not match its
// hash.
void FakeServer::add_blob(std::int64_t package_id, const std::string& name, std::string bytes) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard lock(impl_->mutex);
    impl_->blobs[{package_id, name}] = std::move(shared);
}

void FakeServer::set_login_appearance(Json appearance) {
    std::lock_guard lock(impl_->mutex);
    impl_->login_appearance = std::move(appearance);
}

void FakeServer::set_update_info(std::optional<Json> release) {
    std::lock_guard lock(impl_->mutex);
    impl_->update_info = std::move(release);
}

void FakeServer::set_reply(const std::string& method, const std::string& path, Json body,
                           int status) {
    std::lock_guard lock(impl_->mutex);
    // The path is the whole one, prefix included, and may carry a query; route() tries the key
    // with the query first.
    impl_->replies[method + " " + path] = ReplyFixture{status, std::move(body)};
}

void FakeServer::set_media(const std::string& path, std::string bytes, std::string content_type,
                           MediaLength length) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard lock(impl_->mutex);
    impl_->media[path] = MediaEntry{std::move(shared), std::move(content_type), length};
}

void FakeServer::set_media_of_size(const std::string& path, std::uint64_t size,
                                   MediaLength length) {
    std::lock_guard lock(impl_->mutex);
    // The null pointer is what route() tests to choose serve_zeros, so the size needs no memory.
    impl_->media[path] = MediaEntry{nullptr, "application/octet-stream", length, size};
}

void FakeServer::expire_access_tokens() {
    std::lock_guard lock(impl_->mutex);
    for (auto& [token, entry] : impl_->access_tokens) {
        // Marked instead of erased, so that authorise() answers "token_expired" and not
        // "unauthorized". Tokens issued later start valid.
        entry.expired = true;
    }
}

void FakeServer::expire_access_token(const std::string& token) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->access_tokens.find(token);
    if (it != impl_->access_tokens.end()) {
        it->second.expired = true;
    }
}

void FakeServer::revoke_refresh_tokens() {
    std::lock_guard lock(impl_->mutex);
    // Access tokens keep working, so a session fails at its next refresh and not at once.
    impl_->refresh_tokens.clear();
}

bool FakeServer::access_token_valid(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->access_tokens.find(token);
    return it != impl_->access_tokens.end() && !it->second.expired;
}

void FakeServer::script(ScriptedFailure failure) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.push_back(std::move(failure));
}

void FakeServer::clear_scripts() {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear();
}

std::size_t FakeServer::pending_scripts() const {
    std::lock_guard lock(impl_->mutex);
    // Counts scripts, not uses left: one with times 3 counts as 1 until its third match.
    return impl_->scripts.size();
}

std::vector<LoggedRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<LoggedRequest> FakeServer::requests_to(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<LoggedRequest> out;
    for (const auto& entry : impl_->log) {
        if (entry.path == path) {
            out.push_back(entry);
        }
    }
    return out;
}

std::size_t FakeServer::request_count(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    // Includes requests still being handled, unlike wait_for_requests.
    return std::count_if(impl_->log.begin(), impl_->log.end(),
                         [&](const LoggedRequest& e) { return e.path == path; });
}

bool FakeServer::wait_for_requests(std::string_view path, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Looks at the whole log, so requests answered before the call count too: with 2 answered, a
    // count of 3 waits for one more. The result is false if the timeout comes first.
    return impl_->answered.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(impl_->log.begin(), impl_->log.end(), [&](const LoggedRequest& e) {
                       return e.path == path && e.status != 0;
                   })) >= count;
    });
}

void FakeServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

std::size_t FakeServer::peak_in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peak_in_flight;
}

void FakeServer::reset_peak_in_flight() {
    std::lock_guard lock(impl_->mutex);
    // Starts from the requests still under way: with 2 open the new peak is at least 2.
    impl_->peak_in_flight = impl_->in_flight;
}

std::size_t FakeServer::connections_accepted() const {
    return impl_->connections_accepted.load();
}

void FakeServer::reset_connections_accepted() {
    impl_->connections_accepted.store(0);
}

std::uint64_t FakeServer::huge_bytes_sent() const {
    return impl_->huge_bytes_sent.load();
}

std::vector<Json> FakeServer::installed_reports() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->installed_reports;
}

std::vector<Json> FakeServer::client_events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->client_events;
}

std::vector<Json> FakeServer::playtime_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->playtime_sessions;
}

std::vector<Json> FakeServer::update_events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->update_events;
}

}  // namespace kestova::fake
