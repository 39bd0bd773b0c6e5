#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "util/json.h"
#include "util/result.h"

// The server client's command bodies. Failures are the text the page shows.
namespace kestova {

using CommandResult = Result<Json, std::string>;
using BytesResult = Result<std::string, std::string>;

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
