/*
 * Serves two launcher commands. One streams the sign-in screen's settings into memory and parses
 * them once the transfer has ended; the other checks a chosen folder on disk before posting it for
 * a game.
 */
#include <filesystem>
#include <system_error>

#include "api/commands.h"
#include "util/try.h"

namespace kestova {

CommandResult login_appearance(ApiClient& client) {
    HttpRequest request;
    request.url = client.base_url() + "/api/launcher/login-appearance";
    // The body of a refused reply is never read.
    bool refused = false;
    std::string body;
    HttpBodySink sink;
    sink.on_head = [&](const HttpReplyHead& head) {
        refused = head.status < 200 || head.status > 299;
        return refused ? StreamStep::Stop : StreamStep::Continue;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        body.append(chunk);
        return StreamStep::Continue;
    };
    auto head = TRY(client.http().stream(request, std::move(sink)), ApiError::from_http);
    // A stop asked for in on_head still hands back the head, so the refusal is recognised by this
    // flag and its status goes into the error.
    if (refused) {
        return fail(ApiCommandError(ApiCommandError::Kind::AppearanceRefused, head.status));
    }
    auto parsed = parse_json(body);
    if (!parsed) {
        return fail(ApiError::unexpected_response());
    }
    return std::move(parsed.value());
}

CommandResult set_install_path(ApiClient& client, std::int64_t game_id, std::string_view which,
                               std::string_view path) {
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be examined is answered like
    // a missing one.
    if (path.empty() || !std::filesystem::is_directory(std::filesystem::path(path), ec) || ec) {
        return fail(ApiCommandError(ApiCommandError::Kind::FolderMissing));
    }
    Json body{{"gameId", game_id}};
    // Only "mod" selects modPath; every other value of `which` is sent as mainPath.
    body[which == "mod" ? "modPath" : "mainPath"] = std::string(path);
    return TRY(api_request(client, "POST", "/api/launcher/install", body));
}

}  // namespace kestova
