#pragma once

// Shared by the fake server's translation units; not for tests.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fake-server/fake_server.h"

namespace kestova::fake {

struct AccessToken {
    std::string email;
    std::string refresh_token;
    bool expired = false;
};

struct ManifestEntry {
    Json manifest;
    std::optional<std::string> etag;
};

struct ReplyFixture {
    int status = 200;
    Json body;
};

struct MediaEntry {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;
    MediaLength length = MediaLength::Announced;
    std::uint64_t zeros = 0;  // without bytes: this many zero bytes, made as they are sent
};

struct FakeServer::Impl {
    FakeServer* owner = nullptr;
    FakeServerOptions options;

    mutable std::mutex mutex;
    mutable std::condition_variable answered;
    std::condition_variable wake;  // ends scripted waits when the server stops
    bool stopping = false;
    std::uint64_t releases = 0;  // each release_delays() ends the scripted waits under way
    std::map<std::string, FakeUser> users;  // by e-mail
    std::map<std::string, AccessToken> access_tokens;
    std::map<std::string, std::string> refresh_tokens;  // token -> e-mail
    Json games = Json::array();
    std::map<std::int64_t, Json> install_configs;
    std::map<std::int64_t, ManifestEntry> manifests;
    std::uint64_t manifest_revision = 0;
    std::map<std::pair<std::int64_t, std::string>, std::shared_ptr<const std::string>> blobs;
    Json login_appearance = Json{{"config", Json::object()}, {"covers", Json::array()}};
    std::optional<Json> update_info;
    // The offer is taken back once a launcher reports it installed (the demo's offer is this
    // build itself: installed, it would be offered again and again).
    bool update_once = false;
    std::map<std::string, ReplyFixture> replies;  // "METHOD path[?query]"
    std::map<std::string, MediaEntry> media;
    std::map<std::int64_t, Json> statistics;
    std::deque<ScriptedFailure> scripts;
    std::vector<LoggedRequest> log;
    std::uint64_t next_seq = 1;
    // Requests under way outside the control path, and the most seen at once.
    std::size_t in_flight = 0;
    std::size_t peak_in_flight = 0;
    std::atomic<std::size_t> connections_accepted{0};  // since start or reset
    std::atomic<std::uint64_t> huge_bytes_sent{0};
    std::vector<Json> installed_reports, client_events, playtime_sessions, update_events;
    std::shared_ptr<void> account;  // fake_account.cc

    std::unique_ptr<httplib::SSLServer> http;
    std::thread thread;
    int port = 0;

    // fake_server.cc
    void handle(const httplib::Request& req, httplib::Response& res);
    std::uint64_t log_request(const httplib::Request& req);
    void finish_log(std::uint64_t seq, int status);
    std::optional<ScriptedFailure> take_script(const httplib::Request& req);
    void apply_script(const ScriptedFailure& failure, const httplib::Request& req,
                      httplib::Response& res);
    TokenPair issue_tokens_locked(const std::string& email);
    // False when the server began to stop meanwhile.
    bool sleep_unless_stopping(std::chrono::milliseconds duration);

    // fake_routes.cc
    void route(const httplib::Request& req, httplib::Response& res);
    // The e-mail of a valid bearer token, or nothing after a 401 reply has been set.
    std::optional<std::string> authorise(const httplib::Request& req, httplib::Response& res);

    // fake_statistics.cc: GET /playtime?gameId= with the details and the leaderboard; false
    // for a game that is not in the list.
    bool serve_statistics(std::int64_t game_id, httplib::Response& res);
    Status<FakeServerError> load_statistics_fixtures(const std::filesystem::path& dir);

    // fake_control.cc
    void control(const httplib::Request& req, httplib::Response& res);
};

// Helpers shared by the route files.
void reply_json(httplib::Response& res, int status, const Json& body);
void reply_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& error);
std::optional<std::string> bearer_token(const httplib::Request& req);
std::optional<std::int64_t> parse_int64(std::string_view text);
std::string random_token(std::string_view prefix);
std::string default_error_code(int status);
// Sets "status" from the registered folders and the layout.
void refresh_install_status(Json& config);
std::string percent_decode(std::string_view text);
std::optional<std::string> find_query_param(std::string_view query, std::string_view key);
std::string default_error_text(const std::string& code);
// fake_account.cc: the account views' paths; false when the path is not one of them.
bool account_route(FakeServer::Impl& impl, const httplib::Request& req, httplib::Response& res);

}  // namespace kestova::fake
