// The launcher API paths the fake answers.

#include <algorithm>

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace {

// Both slashes belong to the prefix, so "/api/launcher/auth/me" leaves "auth/me" for route() to
// compare.
constexpr std::string_view kApiPrefix = "/api/launcher/";

const char* const kInvalidCredentials = "ایمیل یا رمز عبور اشتباه است.";
const char* const kMissingCredentials = "ایمیل و رمز عبور را وارد کنید.";
const char* const kInvalidRefresh = "نشست شما معتبر نیست. لطفاً دوباره وارد شوید.";
const char* const kGameNotFound = "بازی مورد نظر پیدا نشد.";
const char* const kManifestNotFound = "بسته‌ای برای این بازی پیدا نشد.";
const char* const kBlobNotFound = "فایل مورد نظر پیدا نشد.";

// Replies of the page's reads that no fixture has replaced.
const std::map<std::string, Json>& default_replies() {
    // Keys hold the path after kApiPrefix, unlike those of Impl::replies, which carry the whole
    // path. The static local is built on first use, and C++ runs that once even when several
    // serving threads arrive together.
    static const std::map<std::string, Json> kReplies = {
        {"GET ping", Json{{"ok", true}}},
        {"GET data", Json::object()},
        {"GET release/info", Json::object()},
        {"POST banner", Json{{"ok", true}}},
        {"GET quick-games", Json{{"games", Json::array()}}},
        {"GET store", Json{{"games", Json::array()}}},
        {"GET news", Json{{"news", Json::array()}}},
        {"POST news", Json{{"ok", true}}},
        {"GET notifications", Json{{"notifications", Json::array()}}},
        {"POST notifications", Json{{"ok", true}}},
        {"GET subscription/perks", Json::object()},
        {"POST subscription/perks", Json{{"ok", true}}},
        {"POST wallet/convert", Json{{"ok", true}}},
        {"GET devices", Json{{"devices", Json::array()}}},
        {"DELETE devices", Json{{"revoked", 0}}},
    };
    return kReplies;
}

// With exceptions turned off, malformed JSON becomes a discarded value, so bad input and valid
// JSON that is not an object, such as [1], both give nothing. Callers can then index the result by
// key without a type error.
std::optional<Json> json_object_body(const httplib::Request& req) {
    Json value = Json::parse(req.body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// Reads the raw query, so "playtime?gameId=12" gives 12. A missing query, a missing key and text
// that parse_int64 refuses all give nothing, which the callers answer with 400.
std::optional<std::int64_t> game_id_param(const httplib::Request& req) {
    auto mark = req.target.find('?');
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    auto text = find_query_param(std::string_view(req.target).substr(mark + 1), "gameId");
    return text ? parse_int64(*text) : std::nullopt;
}

// Compares whole tags as text, quotes included: the header "7-1", "7-2" matches the tag "7-2",
// while W/"7-2" does not. An empty header matches nothing.
bool etag_matches(const std::string& if_none_match, const std::string& etag) {
    std::string_view rest = if_none_match;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (item == "*" || item == etag) {
            return true;
        }
        // The last item has no comma behind it. Without this exit npos + 1 would wrap to 0,
        // nothing would be removed and the loop would test the same item forever.
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// The lambda owns a share of the bytes, because httplib calls it after the handler has returned,
// when the stored entry may already have been replaced.
void serve_bytes(httplib::Response& res, std::shared_ptr<const std::string> bytes,
                 const std::string& content_type) {
    res.status = 200;
    // Read before the call below, since the capture there moves the pointer away and the order in
    // which arguments are evaluated is not fixed.
    size_t size = bytes->size();
    res.set_content_provider(
        size, content_type,
        [bytes = std::move(bytes)](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(bytes->data() + offset, length);
        });
}

// Chunked transfer: the reply announces no length.
void serve_chunked(httplib::Response& res, std::shared_ptr<const std::string> bytes,
                   const std::string& content_type) {
    res.status = 200;
    res.set_chunked_content_provider(
        content_type, [bytes = std::move(bytes)](size_t offset, httplib::DataSink& sink) {
            constexpr size_t kPiece = 64 * 1024;
            // Each call sends up to 64 KiB from the offset reached: 150,000 bytes go out as
            // 65,536, 65,536 and 18,928. The call after that finds the offset at the end, and
            // done() closes the body, which has no length to mark its end.
            if (offset >= bytes->size()) {
                sink.done();
                return true;
            }
            return sink.write(bytes->data() + offset, std::min(kPiece, bytes->size() - offset));
        });
}

constexpr std::uint64_t kZeroPiece = 256 * 1024;

// `size` zero bytes in pieces, with or without a Content-Length.
void serve_zeros(httplib::Response& res, std::uint64_t size, MediaLength length,
                 const std::string& content_type) {
    // One 256 KiB buffer serves the whole reply, so a size far beyond memory costs no more than
    // this. The last piece is cut to fit: 600,000 bytes take two full pieces and one of 75,712.
    auto zeros = std::make_shared<const std::string>(kZeroPiece, '\0');
    res.status = 200;
    auto piece = [zeros, size](size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
            sink.done();
            return true;
        }
        return sink.write(zeros->data(), std::min(kZeroPiece, size - offset));
    };
    if (length == MediaLength::Unannounced) {
        res.set_chunked_content_provider(content_type, piece);
    } else {
        res.set_content_provider(size, content_type,
                                 [piece](size_t offset, size_t, httplib::DataSink& sink) {
                                     return piece(offset, sink);
                                 });
    }
}

}  // namespace

// "ready" once every folder the layout needs is registered.
void refresh_install_status(Json& config) {
    // Walks from "steps" to the step to its "path" by const pointer, so that looking does not add
    // missing keys. The contains() checks are needed because the const operator[] must not be used
    // with an absent key. A path that is not a string counts as not registered.
    auto path_of = [&](const char* step) {
        const Json* node = &config;
        for (const char* key : {"steps", step, "path"}) {
            if (!node->is_object() || !node->contains(key)) {
                return false;
            }
            node = &(*node)[key];
        }
        return node->is_string();
    };
    // The mod folder matters for the "dual" layout alone. With just "main" registered, a dual game
    // gets "pending_mod" and any other layout "ready"; without "main" the result is "pending" even
    // if "mod" has a path.
    bool dual = config.value("layout", "") == "dual";
    if (!path_of("main")) {
        config["status"] = "pending";
    } else if (dual && !path_of("mod")) {
        config["status"] = "pending_mod";
    } else {
        config["status"] = "ready";
    }
}

// Takes the mutex itself, so callers must not hold it. An absent or unknown token gets
// "unauthorized" and a known but expired one "token_expired", so the client can tell the two
// apart.
std::optional<std::string> FakeServer::Impl::authorise(const httplib::Request& req,
                                                       httplib::Response& res) {
    auto token = bearer_token(req);
    std::lock_guard lock(mutex);
    auto it = token ? access_tokens.find(*token) : access_tokens.end();
    if (it == access_tokens.end()) {
        reply_error(res, 401, "unauthorized", default_error_text("unauthorized"));
        return std::nullopt;
    }
    if (it->second.expired) {
        reply_error(res, 401, "token_expired", default_error_text("token_expired"));
        return std::nullopt;
    }
    return it->second.email;
}

// The order decides who answers: media and public paths need no token, then authorise() guards the
// rest, followed by the fixtures of set_reply, the account views, the built-in paths and at last
// default_replies(). A fixture can therefore replace a guarded path but not a public one. The
// branches lock the mutex themselves, so it must be free on entry.
void FakeServer::Impl::route(const httplib::Request& req, httplib::Response& res) {
    const std::string& method = req.method;
    const std::string& path = req.path;

    if (path.compare(0, 7, "/media/") == 0 && method == "GET") {
        std::unique_lock lock(mutex);
        auto it = media.find(path);
        if (it == media.end()) {
            lock.unlock();
            reply_error(res, 404, "not_found", default_error_text("not_found"));
            return;
        }
        // The copy shares ownership of the bytes, so the reply can be set up after unlocking even
        // if the entry is replaced. A null pointer means an entry of set_media_of_size; empty
        // content from set_media still has a pointer.
        MediaEntry entry = it->second;
        lock.unlock();
        if (!entry.bytes) {
            serve_zeros(res, entry.zeros, entry.length, entry.content_type);
        } else if (entry.length == MediaLength::Unannounced) {
            serve_chunked(res, entry.bytes, entry.content_type);
        } else {
            serve_bytes(res, entry.bytes, entry.content_type);
        }
        return;
    }
    if (path.compare(0, kApiPrefix.size(), kApiPrefix) != 0) {
        reply_error(res, 404, "not_found", default_error_text("not_found"));
        return;
    }
    const std::string rest = path.substr(kApiPrefix.size());

    // Public paths: no bearer token needed.
    if (method == "POST" && rest == "auth/login") {
        auto body = json_object_body(req);
        // On a mutable object operator[] adds null for a missing key, so absent and mistyped
        // fields fail is_string() alike. The get() comes last because it throws on anything but a
        // string.
        if (!body || !(*body)["email"].is_string() || !(*body)["password"].is_string() ||
            (*body)["email"].get<std::string>().empty()) {
            reply_error(res, 400, "validation_error", kMissingCredentials);
            return;
        }
        std::lock_guard lock(mutex);
        auto user = users.find((*body)["email"].get<std::string>());
        // An unknown e-mail and a wrong password share one reply, so the client cannot tell which
        // it was.
        if (user == users.end() || user->second.password != (*body)["password"]) {
            reply_error(res, 401, "invalid_credentials", kInvalidCredentials);
            return;
        }
        // Needs the mutex, held since the lookup. The user's earlier tokens stay valid, so several
        // sessions can exist side by side.
        TokenPair pair = issue_tokens_locked(user->first);
        Json reply{{"accessToken", pair.access_token}, {"refreshToken", pair.refresh_token}};
        if (!user->second.profile.is_null()) {
            reply["user"] = user->second.profile;
        }
        reply_json(res, 200, reply);
        return;
    }
    if (method == "POST" && rest == "auth/refresh") {
        auto body = json_object_body(req);
        if (!body || !(*body)["refreshToken"].is_string()) {
            reply_error(res, 400, "validation_error", default_error_text("validation_error"));
            return;
        }
        std::lock_guard lock(mutex);
        auto it = refresh_tokens.find((*body)["refreshToken"].get<std::string>());
        if (it == refresh_tokens.end()) {
            reply_error(res, 401, "invalid_refresh_token", kInvalidRefresh);
            return;
        }
        // Copied first, since erase() destroys the entry. With SingleUse a second refresh with the
        // same token gets the 401 above; otherwise the old token keeps working beside the new
        // pair.
        std::string email = it->second;
        if (options.refresh_tokens == RefreshTokens::SingleUse) {
            refresh_tokens.erase(it);
        }
        TokenPair pair = issue_tokens_locked(email);
        reply_json(res, 200,
                   Json{{"accessToken", pair.access_token}, {"refreshToken", pair.refresh_token}});
        return;
    }
    // The launcher pings signed out too, to tell when the server is back.
    if (method == "GET" && rest == "ping") {
        reply_json(res, 200, Json{{"ok", true}});
        return;
    }
    if (method == "GET" && rest == "login-appearance") {
        std::lock_guard lock(mutex);
        reply_json(res, 200, login_appearance);
        return;
    }
    if (method == "GET" && rest == "update/check") {
        std::lock_guard lock(mutex);
        if (update_info) {
            reply_json(res, 200, *update_info);
        } else {
            res.status = 204;
        }
        return;
    }
    if (method == "POST" && rest == "update/event") {
        std::lock_guard lock(mutex);
        Json event = json_object_body(req).value_or(Json());
        if (update_once && update_info && event.value("event", Json()) == "install_ok" &&
            event.value("toVersion", Json()) == update_info->value("version", Json())) {
            update_info.reset();
        }
        // The event is moved away here, so the comparison with the offer has to come first.
        update_events.push_back(std::move(event));
        reply_json(res, 200, Json{{"ok", true}});
        return;
    }
    if (method == "POST" && rest == "client-event") {
        // The bearer token is optional here: signed-out clients upload too.
        auto body = json_object_body(req);
        if (!body || !(*body)["events"].is_array()) {
            reply_error(res, 400, "validation_error", default_error_text("validation_error"));
            return;
        }
        std::lock_guard lock(mutex);
        // Elements are stored whatever their type. They are copied, as the reply still counts the
        // array: two events give "accepted" 2.
        for (auto& event : (*body)["events"]) {
            client_events.push_back(event);
        }
        reply_json(res, 200, Json{{"accepted", (*body)["events"].size()}});
        return;
    }

    auto email = authorise(req, res);
    if (!email) {
        return;
    }

    {
        // The key with the query is tried first, so a fixture for "store?page=2" wins over one for
        // the bare path, which serves the other queries. The block releases the lock before later
        // branches take the same mutex.
        std::lock_guard lock(mutex);
        auto it = replies.find(method + " " + req.target);
        if (it == replies.end()) {
            it = replies.find(method + " " + path);
        }
        if (it != replies.end()) {
            reply_json(res, it->second.status, it->second.body);
            return;
        }
    }
    if (account_route(*this, req, res)) {
        return;
    }

    if (method == "GET" && rest == "auth/me") {
        std::lock_guard lock(mutex);
        auto user = users.find(*email);
        reply_json(res, 200, Json{{"user", user == users.end() ? Json() : user->second.profile}});
        return;
    }
    if (method == "POST" && rest == "auth/logout") {
        std::lock_guard lock(mutex);
        // authorise() has passed, so the token is present, but the lock was released since and
        // another request may have removed the entry. The refresh token goes first because its
        // name is read from the entry erased next.
        auto it = access_tokens.find(*bearer_token(req));
        if (it != access_tokens.end()) {
            refresh_tokens.erase(it->second.refresh_token);
            access_tokens.erase(it);
        }
        reply_json(res, 200, Json{{"ok", true}});
        return;
    }
    if (rest == "install") {
        std::optional<std::int64_t> game_id;
        std::optional<Json> body;
        // POST names the game in its body, the other methods in the query. The body is declared
        // outside the branch because the folder paths are read from it below; on POST a game id
        // implies that it is set.
        if (method == "POST") {
            body = json_object_body(req);
            if (body && (*body)["gameId"].is_number_integer()) {
                game_id = (*body)["gameId"].get<std::int64_t>();
            }
        } else {
            game_id = game_id_param(req);
        }
        if (!game_id) {
            reply_error(res, 400, "validation_error", default_error_text("validation_error"));
            return;
        }
        std::lock_guard lock(mutex);
        auto it = install_configs.find(*game_id);
        if (it == install_configs.end()) {
            reply_error(res, 404, "game_not_found", kGameNotFound);
            return;
        }
        Json& config = it->second;
        if (method == "GET") {
            reply_json(res, 200, config);
        } else if (method == "DELETE") {
            // Removes the paths but keeps whatever else the steps hold, so the status worked out
            // next is "pending". Testing contains() first avoids creating empty steps.
            for (const char* step : {"main", "mod"}) {
                if (config.contains("steps") && config["steps"].contains(step)) {
                    config["steps"][step].erase("path");
                }
            }
            refresh_install_status(config);
            reply_json(res, 200, Json{{"ok", true}, {"status", config["status"]}});
        } else if (method == "POST") {
            for (auto [key, step] : {std::pair{"mainPath", "main"}, std::pair{"modPath", "mod"}}) {
                // A report may bring one folder or both, and a missing one leaves the stored path
                // as it was. For a dual layout, mainPath alone gives "pending_mod" with nextStep
                // "mod"; modPath sent later gives "ready" and no nextStep.
                if ((*body)[key].is_string()) {
                    config["steps"][step]["path"] = (*body)[key];
                }
            }
            refresh_install_status(config);
            Json reply{{"status", config["status"]}};
            if (config["status"] == "pending_mod") {
                reply["nextStep"] = "mod";
            } else if (config["status"] == "pending") {
                reply["nextStep"] = "main";
            }
            reply_json(res, 200, reply);
        } else {
            reply_error(res, 404, "not_found", default_error_text("not_found"));
        }
        return;
    }
    if (method == "GET" && rest == "patch/manifest") {
        auto game_id = game_id_param(req);
        if (!game_id) {
            reply_error(res, 400, "validation_error", default_error_text("validation_error"));
            return;
        }
        std::lock_guard lock(mutex);
        auto it = manifests.find(*game_id);
        if (it == manifests.end()) {
            reply_error(res, 404, "manifest_not_found", kManifestNotFound);
            return;
        }
        const auto& etag = it->second.etag;
        // A manifest stored without a tag goes out in full whatever the client's header says.
        if (etag && req.has_header("If-None-Match") &&
            etag_matches(req.get_header_value("If-None-Match"), *etag)) {
            res.status = 304;
            res.set_header("ETag", *etag);
            return;
        }
        if (etag) {
            res.set_header("ETag", *etag);
        }
        reply_json(res, 200, it->second.manifest);
        return;
    }
    if (method == "POST" && rest == "patch/installed") {
        std::lock_guard lock(mutex);
        // A body that is not an object is recorded as null, so the number of reports still matches
        // the number of calls.
        installed_reports.push_back(json_object_body(req).value_or(Json()));
        reply_json(res, 200, Json{{"ok", true}});
        return;
    }
    if (method == "GET" && rest.compare(0, 11, "patch/blob/") == 0) {
        // Past the 11 characters of "patch/blob/", "42/abc" splits at the first slash into package
        // 42 and name "abc". A missing slash or a bad number leaves package_id empty and ends in
        // the same 404 as an unknown blob.
        std::string tail = rest.substr(11);
        size_t slash = tail.find('/');
        auto package_id =
            slash == std::string::npos ? std::nullopt : parse_int64(tail.substr(0, slash));
        std::shared_ptr<const std::string> bytes;
        if (package_id) {
            std::lock_guard lock(mutex);
            auto it = blobs.find({*package_id, tail.substr(slash + 1)});
            if (it != blobs.end()) {
                bytes = it->second;
            }
        }
        if (!bytes) {
            reply_error(res, 404, "blob_not_found", kBlobNotFound);
            return;
        }
        serve_bytes(res, std::move(bytes), "application/octet-stream");
        return;
    }
    if (rest == "playtime") {
        if (method == "POST") {
            auto body = json_object_body(req);
            if (!body || !(*body)["sessions"].is_array()) {
                reply_error(res, 400, "validation_error", default_error_text("validation_error"));
                return;
            }
            std::lock_guard lock(mutex);
            for (auto& session : (*body)["sessions"]) {
                playtime_sessions.push_back(session);
            }
            reply_json(res, 200, Json{{"accepted", (*body)["sessions"].size()}});
            return;
        }
        auto game_id = game_id_param(req);
        if (!game_id) {
            reply_error(res, 400, "validation_error", default_error_text("validation_error"));
            return;
        }
        if (serve_statistics(*game_id, res)) {
            return;
        }
        std::lock_guard lock(mutex);
        Json game;
        for (const auto& entry : games) {
            if (entry.is_object() && entry.value("id", Json()) == *game_id) {
                game = entry;
            }
        }
        std::uint64_t seconds = 0, sessions = 0;
        for (const auto& session : playtime_sessions) {
            // Sessions without an unsigned "seconds" are left out of both sums. Sessions of 60 and
            // 90 seconds for one game give totalSeconds 150 and sessions 2. The null defaults keep
            // missing keys from throwing.
            if (session.is_object() && session.value("gameId", Json()) == *game_id &&
                session.value("seconds", Json()).is_number_unsigned()) {
                seconds += session["seconds"].get<std::uint64_t>();
                ++sessions;
            }
        }
        if (game.is_null()) {
            reply_error(res, 404, "game_not_found", kGameNotFound);
            return;
        }
        reply_json(res, 200,
                   Json{{"game", game}, {"totalSeconds", seconds}, {"sessions", sessions}});
        return;
    }
    if (method == "GET" && rest == "games") {
        std::lock_guard lock(mutex);
        // A copy, so that the status merged in below is not written back to the stored list.
        Json list = games;
        // The library shows whether the folders are registered; that changes with POST /install.
        for (auto& game : list) {
            if (!game.is_object() || !game.value("id", Json()).is_number_integer()) {
                continue;
            }
            auto config = install_configs.find(game["id"].get<std::int64_t>());
            if (config != install_configs.end() && config->second.contains("status")) {
                game["install"]["status"] = config->second["status"];
            }
        }
        reply_json(res, 200, Json{{"games", list}});
        return;
    }
    // The key is built from the path, so the query plays no part in these replies.
    auto fallback = default_replies().find(method + " " + rest);
    if (fallback != default_replies().end()) {
        reply_json(res, 200, fallback->second);
        return;
    }
    reply_error(res, 404, "not_found", default_error_text("not_found"));
}

}  // namespace kestova::fake
