#include <filesystem>
#include <mutex>
#include <optional>

#include "api/commands.h"
#include "api/session_store.h"
#include "base/data_file.h"
#include "build_config.h"
#include "platform/env.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {
namespace {

// A refresh token and an address, wrapped; anything larger is damaged.
constexpr std::uint64_t kMaxSessionFileBytes = std::uint64_t{1} << 20;

Json user_of(const Json& reply) {
    if (reply.is_object()) {
        auto it = reply.find("user");
        if (it != reply.end()) {
            return *it;
        }
    }
    return nullptr;
}

}  // namespace

CommandResult auth_login(ApiClient& client, const std::string& email, const std::string& password) {
    HttpRequest request;
    request.method = "POST";
    request.url = client.base_url() + "/api/launcher/auth/login";
    request.headers = {{"x-launcher-version", build::kVersion},
                       {"x-launcher-codecs", kLauncherCodecs},
                       {"x-device-label", client.device_label()},
                       {"x-device-platform", client.platform()},
                       {"Content-Type", "application/json"}};
    request.body = dump_compact(Json{{"email", email}, {"password", password}});
    auto sent = client.http().send(request);
    request.body->assign(request.body->size(), '\0');
    auto http_reply = TRY(std::move(sent), ApiError::from_http);
    auto reply = TRY(read_reply(http_reply, client.diagnostics().log));
    const std::string* access = string_member(reply, "accessToken");
    const std::string* refresh = string_member(reply, "refreshToken");
    if (!access || !refresh) {
        return fail(ApiError::unexpected_response());
    }
    {
        // The file and the session change together, so a refresh under way cannot overwrite
        // either with the previous sign-in's tokens.
        std::lock_guard lock(client.session_file_lock());
        auto saved = save_session_locked(client.files(), StoredSession{*refresh, email, ""});
        if (!saved) {
            console_err("[api] could not persist session: " + saved.error().text());
        }
        client.begin_session(Session{*access, *refresh, email});
    }
    return user_of(reply);
}

namespace {

// Removes session.bin unless a sign-in or sign-out since `generation` owns it now.
void delete_unless_replaced(ApiClient& client, std::uint64_t generation) {
    std::lock_guard lock(client.session_file_lock());
    if (client.generation() == generation) {
        discard(delete_stored_session_locked(client.files()), "best effort");
    }
}

}  // namespace

CommandResult auth_restore(ApiClient& client) {
    std::uint64_t generation = client.generation();
    std::optional<StoredSession> stored;
    {
        // Under the file's lock, so that a sign-in writing it at the same moment is never
        // read half-written and taken for a foreign file.
        std::lock_guard lock(client.session_file_lock());
        auto path = session_path(client.files());
        if (!path) {
            return Json(nullptr);
        }
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec) || ec) {
            return Json(nullptr);
        }
        auto bytes = read_data_file(*path, kMaxSessionFileBytes);
        if (!bytes) {
            return Json(nullptr);
        }
        auto plain = unprotect(client.files(), bytes.value());
        if (!plain) {
            if (client.generation() == generation) {
                discard(delete_stored_session_locked(client.files()), "best effort");
            }
            return Json(nullptr);
        }
        auto decoded = decode_stored_session(plain.value());
        if (!decoded || decoded->refresh_token.empty()) {
            return Json(nullptr);
        }
        stored = std::move(decoded.value());
    }
    auto refreshed =
        refresh_session_since(client, generation, stored->refresh_token, stored->email);
    if (!refreshed) {
        delete_unless_replaced(client, generation);
        return Json(nullptr);
    }
    auto me = TRY(api_request(client, "GET", "/api/launcher/auth/me", std::nullopt));
    return user_of(me);
}

CommandResult auth_logout(ApiClient& client) {
    discard(api_request(client, "POST", "/api/launcher/auth/logout", std::nullopt),
            "signed out anyway");
    {
        // Together under the file's lock, so that a sign-in in between cannot lose its file.
        std::lock_guard lock(client.session_file_lock());
        client.end_session();
        discard(delete_stored_session_locked(client.files()), "best effort");
    }
    return Json(nullptr);
}

}  // namespace kestova
