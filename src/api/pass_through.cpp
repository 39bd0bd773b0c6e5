#include "api/commands.h"
#include "api/governor.h"
#include "api/throttle_events.h"
#include "util/try.h"

namespace kestova {
namespace {

constexpr std::string_view kPrefix = "/api/launcher/";

// U+0000-U+001F, U+007F and the C1 controls U+0080-U+009F (C2 80 to C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// Upper-cases the way Unicode does for the letters that can end up in a method name: ASCII,
// plus the long s and the "st" ligatures, which upper-case to ASCII letters.
std::string upper_method(std::string_view method) {
    std::string out;
    for (std::size_t i = 0; i < method.size(); ++i) {
        char c = method[i];
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (method.substr(i).starts_with("\xC5\xBF")) {  // U+017F
            out += 'S';
            ++i;
        } else if (method.substr(i).starts_with("\xEF\xAC\x85") ||
                   method.substr(i).starts_with("\xEF\xAC\x86")) {  // U+FB05, U+FB06
            out += "ST";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Signed out, the ping goes out as a public request, so the offline screen can tell when the
// server is back; every other path keeps the sign-in rule.
bool public_ping(const ApiClient& client, std::string_view method, std::string_view path) {
    return request_method(method) == "GET" &&
           (path == "/api/launcher/ping" || path.starts_with("/api/launcher/ping?")) &&
           !client.signed_in();
}

Result<Json, ApiError> send_public(ApiClient& client, std::string_view path) {
    HttpRequest request;
    request.method = "GET";
    request.url = client.base_url() + std::string(path);
    auto reply = TRY(client.http().send(request), ApiError::from_http);
    return read_reply(reply, client.diagnostics().log);
}

}  // namespace

bool api_path_allowed(std::string_view path) {
    return path.size() >= kPrefix.size() && path.starts_with(kPrefix) &&
           path.find("..") == std::string_view::npos && path.find('%') == std::string_view::npos &&
           path.find('\\') == std::string_view::npos &&
           path.find("://") == std::string_view::npos && !has_control_character(path);
}

CommandResult api_call(ApiClient& client, std::string_view method, std::string_view path,
                       const std::optional<Json>& body) {
    if (!api_path_allowed(path)) {
        return fail(ApiCommandError(ApiCommandError::Kind::PathRefused));
    }
    std::optional<RefusalReason> refusal;
    GovernorSlot slot;
    if (!path.starts_with("/api/launcher/ping") && cooldown_active()) {
        count_throttle_refusal();
        refusal = RefusalReason::ServerCooldown;
    } else {
        auto admitted = governor_admit();
        if (admitted) {
            slot = std::move(admitted.value());
        } else {
            refusal = admitted.error();
        }
    }
    if (refusal) {
        record_refusal_event(client.diagnostics().log, *refusal, path);
        return fail(ApiCommandError(*refusal == RefusalReason::ServerCooldown
                                        ? ApiCommandError::Kind::ServerCooldown
                                        : ApiCommandError::Kind::RequestsTooFast));
    }
    std::optional<Json> sent_body;
    if (body && !body->is_null()) {
        sent_body = body;
    }
    const std::string sent_method = upper_method(method);
    auto reply = public_ping(client, sent_method, path)
                     ? send_public(client, path)
                     : api_request(client, request_method(sent_method), path, sent_body);
    slot.release();
    return TRY(std::move(reply));
}

}  // namespace kestova
