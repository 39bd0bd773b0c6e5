// The control path: lets a test in another process script the fake and read its log.

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace {

// Finds the enum value for an exact, case-sensitive name. A value that is not a string and an
// unknown name both give nullopt, so callers test whether the member exists first and can then
// treat nullopt as an error.
template <class Enum>
std::optional<Enum> enum_from(const Json& value,
                              std::initializer_list<std::pair<const char*, Enum>> names) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    for (const auto& [name, e] : names) {
        if (value == name) {
            return e;
        }
    }
    return std::nullopt;
}

// Headers go out as [name, value] pairs and not as an object, so repeated names and their order
// are kept.
Json logged_json(const LoggedRequest& entry) {
    Json headers = Json::array();
    for (const auto& [name, value] : entry.headers) {
        headers.push_back(Json::array({name, value}));
    }
    return Json{{"seq", entry.seq},      {"method", entry.method}, {"path", entry.path},
                {"query", entry.query},  {"headers", headers},     {"body", entry.body},
                {"status", entry.status}};
}

void reply_bad(httplib::Response& res, const std::string& why) {
    reply_error(res, 400, "bad_control_request", why);
}

}  // namespace

// Turns one JSON script into a ScriptedFailure, or into an error that says what is wrong. Only
// "path" is required; other absent members keep the struct's own default or take the one given
// here, such as one for times. Members with unknown names are ignored.
Result<ScriptedFailure, FakeServerError> scripted_failure_from_json(const Json& value) {
    auto bad = [](std::string why) { return fail(FakeServerError{std::move(why)}); };
    if (!value.is_object()) {
        return bad("a script must be a JSON object");
    }
    ScriptedFailure f;
    // The get and value calls throw when a member has the wrong type. The single catch at the end
    // turns that into an error result, so the members need no type checks of their own.
    try {
        if (!value.contains("path") || !value["path"].is_string()) {
            return bad("a script needs a path");
        }
        f.path = value["path"];
        if (value.contains("match")) {
            auto match = enum_from<PathMatch>(
                value["match"], {{"exact", PathMatch::Exact}, {"prefix", PathMatch::Prefix}});
            if (!match) {
                return bad("match must be exact or prefix");
            }
            f.match = *match;
        }
        f.method = value.value("method", "");
        f.times = value.value("times", 1);
        if (value.contains("status")) {
            f.status = value["status"].get<int>();
        }
        if (value.contains("body")) {
            auto body =
                enum_from<FailureBody>(value["body"], {{"standard", FailureBody::Standard},
                                                       {"empty", FailureBody::Empty},
                                                       {"truncated", FailureBody::Truncated},
                                                       {"not_json", FailureBody::NotJson},
                                                       {"custom", FailureBody::Custom},
                                                       {"huge", FailureBody::Huge}});
            if (!body) {
                return bad("body must be standard, empty, truncated, not_json, custom or huge");
            }
            f.body = *body;
        }
        if (value.contains("code")) {
            f.code = value["code"].get<std::string>();
        }
        if (value.contains("error")) {
            f.error = value["error"].get<std::string>();
        }
        f.custom_body = value.value("customBody", "");
        // The field's current value is the fallback, so an absent contentType leaves the struct's
        // default in place.
        f.content_type = value.value("contentType", f.content_type);
        f.huge_bytes = value.value("hugeBytes", std::uint64_t{0});
        // Can only be checked once both body and hugeBytes are read. As hugeBytes defaults to 0, a
        // huge body without it is refused, as is 2, while 3 passes.
        if (f.body == FailureBody::Huge && f.huge_bytes < 3) {
            return bad("a huge body needs hugeBytes of at least 3");
        }
        if (!value.value("lengthStated", true)) {
            f.huge_length = MediaLength::Unannounced;
        }
        f.delay = std::chrono::milliseconds(value.value("delayMs", 0));
        f.trickle_interval = std::chrono::milliseconds(value.value("trickleMs", 0));
        f.trickle_bytes = value.value("trickleBytes", std::size_t{1});
        if (value.contains("retryAfter")) {
            f.retry_after = value["retryAfter"].get<std::string>();
        }
        if (value.contains("retryAfterBody")) {
            // Kept as raw JSON, so a script can send a number, a string or any other type here.
            f.retry_after_body = value["retryAfterBody"];
        }
        if (value.contains("redirect")) {
            auto target = enum_from<RedirectTarget>(
                value["redirect"], {{"same_host_https", RedirectTarget::SameHostHttps},
                                    {"plain_http", RedirectTarget::PlainHttp},
                                    {"other_port", RedirectTarget::OtherPort},
                                    {"custom", RedirectTarget::Custom}});
            if (!target) {
                return bad("redirect must be same_host_https, plain_http, other_port or custom");
            }
            f.redirect = *target;
        }
        f.location = value.value("location", "");
        f.expire_token = value.value("expireToken", false);
    } catch (const Json::exception& e) {
        return bad(std::string("a script member has the wrong type: ") + e.what());
    }
    return f;
}

// Picks the action from the method and the name after "/__control/", which the path must already
// start with. The body is parsed before that choice, so malformed JSON gives 400 on every control
// path. Each branch takes the mutex itself, after checking its input and only if it touches state
// that the mutex guards.
void FakeServer::Impl::control(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path.substr(std::string_view("/__control/").size());
    // An empty string is not valid JSON, so a request without a body is read as null.
    Json body = Json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    if (body.is_discarded()) {
        reply_bad(res, "the body is not JSON");
        return;
    }

    if (req.method == "POST" && name == "script") {
        std::vector<ScriptedFailure> parsed;
        // Accepts one script or an array of them. All are parsed into a separate list first, so a
        // bad third item leaves the first two unadded, and the mutex is not held while parsing.
        for (const Json& item : body.is_array() ? body : Json::array({body})) {
            auto failure = scripted_failure_from_json(item);
            if (!failure) {
                reply_bad(res, failure.error().text());
                return;
            }
            parsed.push_back(std::move(*failure));
        }
        std::lock_guard lock(mutex);
        for (auto& failure : parsed) {
            scripts.push_back(std::move(failure));
        }
        reply_json(res, 200, Json{{"ok", true}, {"pending", scripts.size()}});
    } else if (req.method == "POST" && name == "clear-scripts") {
        std::lock_guard lock(mutex);
        scripts.clear();
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "GET" && name == "requests") {
        std::uint64_t since = 0;
        // Without a '?' find returns npos, and adding 1 wraps to 0, so substr takes the whole
        // target instead of throwing.
        if (auto text = find_query_param(req.target.substr(req.target.find('?') + 1), "since")) {
            since = static_cast<std::uint64_t>(parse_int64(*text).value_or(0));
        }
        Json list = Json::array();
        std::lock_guard lock(mutex);
        for (const auto& entry : log) {
            // The bound is exclusive: since=5 lists entries from 6 on, so a test can pass the last
            // seq it has seen. A missing or unreadable value counts as 0.
            if (entry.seq > since) {
                list.push_back(logged_json(entry));
            }
        }
        reply_json(res, 200, Json{{"requests", list}});
    } else if (req.method == "POST" && name == "clear-requests") {
        std::lock_guard lock(mutex);
        log.clear();
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "POST" && name == "expire-tokens") {
        std::lock_guard lock(mutex);
        // Access tokens stay in the map and are only marked, so they can still be told from
        // unknown ones; refresh tokens are removed below.
        for (auto& [token, entry] : access_tokens) {
            entry.expired = true;
        }
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "POST" && name == "revoke-refresh-tokens") {
        std::lock_guard lock(mutex);
        refresh_tokens.clear();
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "POST" && name == "reply") {
        // The object test must come first, because value() throws on other types. An absent method
        // or path becomes null and fails is_string, while "body" only has to be present and may
        // itself be null.
        if (!body.is_object() || !body.value("method", Json()).is_string() ||
            !body.value("path", Json()).is_string() || !body.contains("body")) {
            reply_bad(res, "a reply needs method, path and body");
            return;
        }
        std::lock_guard lock(mutex);
        // The key is the method and path joined by a space, such as "GET /some/path". A second
        // reply for the same key replaces the first, and the status is 200 unless given.
        replies[body["method"].get<std::string>() + " " + body["path"].get<std::string>()] =
            ReplyFixture{body.value("status", 200), body["body"]};
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "POST" && (name == "update" || name == "update-once")) {
        std::lock_guard lock(mutex);
        // A null or empty request body removes the update information instead of storing a null.
        update_info = body.is_null() ? std::nullopt : std::optional<Json>(body);
        update_once = name == "update-once";
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "POST" && name == "load-fixtures") {
        if (!body.is_object() || !body.value("dir", Json()).is_string()) {
            reply_bad(res, "load-fixtures needs {\"dir\": path}");
            return;
        }
        // Called without holding the mutex, unlike the state changes in the other branches.
        if (auto loaded = owner->load_fixture_dir(body["dir"].get<std::string>()); !loaded) {
            reply_bad(res, loaded.error().text());
            return;
        }
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "GET" && name == "in-flight") {
        std::lock_guard lock(mutex);
        reply_json(res, 200, Json{{"current", in_flight}, {"peak", peak_in_flight}});
    } else if (req.method == "POST" && name == "reset-in-flight") {
        std::lock_guard lock(mutex);
        // The peak restarts at the current number, not at zero, because requests still running
        // belong to the next measurement: with two in flight it starts at 2.
        peak_in_flight = in_flight;
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "GET" && name == "connections") {
        // The counter is read and reset through load and store, without the mutex.
        reply_json(res, 200, Json{{"accepted", connections_accepted.load()}});
    } else if (req.method == "POST" && name == "reset-connections") {
        connections_accepted.store(0);
        reply_json(res, 200, Json{{"ok", true}});
    } else if (req.method == "GET" && name == "health") {
        reply_json(res, 200, Json{{"ok", true}});
    } else {
        // A known name with the wrong method ends here too, such as a GET on "script".
        reply_error(res, 404, "not_found", "unknown control path");
    }
}

}  // namespace kestova::fake
