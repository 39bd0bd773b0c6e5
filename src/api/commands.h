#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "util/json.h"
#include "util/result.h"

// The server client's command bodies.
namespace kestova {

// Why a server client's command failed: the request's own failure, or the command's refusal.
struct ApiCommandError {
    enum class Kind {
        Request,            // api holds the request's failure
        PathRefused,        // the pass-through's path rules
        ServerCooldown,     // the server asked for a pause
        RequestsTooFast,    // the local governor
        AppearanceRefused,  // the sign-in screen's settings: a status outside 2xx
        FolderMissing,      // the install path is no folder
        VideoKindInvalid,
        GameIdInvalid,
        NoVideo,
        VideoHostNotAllowed,  // the address or a redirect leaves the media domain
        VideoTooLarge,
        VideoDownloadFailed,  // a status outside 2xx
    };
    Kind kind = Kind::Request;
    ApiError api;              // Request
    std::uint16_t status = 0;  // AppearanceRefused, VideoDownloadFailed

    ApiCommandError(ApiError error) : api(std::move(error)) {}
    ApiCommandError(Kind kind, std::uint16_t status = 0) : kind(kind), status(status) {}
};

// The Persian answer of a command; a server's message as it came.
std::string api_command_text(const ApiCommandError& error);
// The video command's answer: the same, but a request's failure in its English display text.
std::string video_command_text(const ApiCommandError& error);

using CommandResult = Result<Json, ApiCommandError>;
using BytesResult = Result<std::string, ApiCommandError>;

// Sign-in, restore and sign-out.
CommandResult auth_login(ApiClient& client, const std::string& email, const std::string& password);
CommandResult auth_restore(ApiClient& client);
CommandResult auth_logout(ApiClient& client);

// The page's pass-through request: path rules, server cool-down, local governor.
CommandResult api_call(ApiClient& client, std::string_view method, std::string_view path,
                       const std::optional<Json>& body);
// Whether a path passes the pass-through rules.
bool api_path_allowed(std::string_view path);

// The public look of the sign-in screen.
CommandResult login_appearance(ApiClient& client);
// Tells the server where a game (or its mod folder, `which` == "mod") lives.
CommandResult set_install_path(ApiClient& client, std::int64_t game_id, std::string_view which,
                               std::string_view path);

inline constexpr std::uint64_t kVideoSizeLimit = 314572800;
// A game's trailer or tutorial as raw bytes, from `media_domain` or its sub-domains only.
BytesResult game_video(ApiClient& client, std::string_view media_domain, std::int64_t game_id,
                       std::string_view kind);
// Whether a parsed address may serve a video: https, no user info, no explicit port, the media
// domain or one of its sub-domains.
bool media_address_allowed(const UrlParts& url, std::string_view media_domain);

}  // namespace kestova
