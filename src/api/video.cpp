/*
 * Fetches a game's trailer or tutorial into memory. The video's address comes from the server's
 * playtime reply, is raised to https and must lie on the media domain, as must each redirect the
 * transfer asks about. The body is then collected under a size limit. The stream callbacks cannot
 * return an error themselves, so they leave it in local variables that are read once the transfer
 * has ended.
 */
#include <algorithm>
#include <cctype>

#include "api/commands.h"
#include "build_config.h"
#include "util/try.h"

namespace kestova {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trimmed(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Any unexpected shape of the reply gives an empty string, the same as a blank address, and
// game_video answers both with NoVideo.
std::string video_address(const Json& reply, const char* member) {
    if (!reply.is_object()) {
        return {};
    }
    auto game = reply.find("game");
    if (game == reply.end() || !game->is_object()) {
        return {};
    }
    auto url = game->find(member);
    if (url == game->end() || !url->is_string()) {
        return {};
    }
    return trimmed(url->get<std::string>());
}

BytesResult download_video(ApiClient& client, std::string_view media_domain,
                           const std::string& address) {
    auto parts = parse_url(address);
    if (!address.starts_with("https://") || !parts ||
        !media_address_allowed(parts.value(), media_domain)) {
        return fail(ApiCommandError(ApiCommandError::Kind::VideoHostNotAllowed));
    }
    HttpRequest request;
    request.url = address;
    request.headers = {{"x-launcher-version", build::kVersion}};
    request.time_limit = TimeLimit::WhileBytesFlow;
    std::string domain(media_domain);
    bool redirect_refused = false;
    // Remembers that the refusal was ours, because the failed stream alone would not tell a
    // forbidden host from a connection error.
    request.allow_redirect = [&](const UrlParts& next) {
        redirect_refused = !media_address_allowed(next, domain);
        return !redirect_refused;
    };

    std::string buffer;
    std::optional<ApiCommandError> failure;
    HttpBodySink sink;
    sink.on_head = [&](const HttpReplyHead& head) {
        if (head.status < 200 || head.status > 299) {
            failure = ApiCommandError(ApiCommandError::Kind::VideoDownloadFailed, head.status);
            return StreamStep::Stop;
        }
        // A declared length over the limit ends the transfer before any body is collected, and one
        // within it bounds the reservation. A size equal to the limit is accepted.
        if (head.content_length) {
            if (*head.content_length > kVideoSizeLimit) {
                failure = ApiCommandError::Kind::VideoTooLarge;
                return StreamStep::Stop;
            }
            buffer.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return StreamStep::Continue;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        // Needed even after the check in on_head, since a reply may declare no length. Testing
        // before the append keeps the buffer from ever passing the limit.
        if (buffer.size() + chunk.size() > kVideoSizeLimit) {
            failure = ApiCommandError::Kind::VideoTooLarge;
            return StreamStep::Stop;
        }
        buffer.append(chunk);
        return StreamStep::Continue;
    };
    auto head = client.http().stream(request, std::move(sink));
    // Must come before the TRY below, which would report a refused redirect as a plain transfer
    // error.
    if (!head && redirect_refused) {
        return fail(ApiCommandError(ApiCommandError::Kind::VideoHostNotAllowed));
    }
    TRY(std::move(head), ApiError::from_http);
    if (failure) {
        return fail(std::move(*failure));
    }
    return buffer;
}

}  // namespace

bool media_address_allowed(const UrlParts& url, std::string_view media_domain) {
    if (url.scheme != "https" || !url.user.empty() || url.explicit_port || url.host.empty()) {
        return false;
    }
    std::string domain = ascii_lower(media_domain);
    // An empty domain would make the suffix below a lone ".", which any longer host written with a
    // trailing dot would match.
    if (domain.empty()) {
        return false;
    }
    std::string host = ascii_lower(url.host);
    // The added dot ties the match to a whole label. For "media.test", "cdn.media.test" passes (14
    // characters, more than 11), "xmedia.test" fails for lack of the dot, and ".media.test" fails
    // because its 11 characters leave no label in front.
    return host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
}

BytesResult game_video(ApiClient& client, std::string_view media_domain, std::int64_t game_id,
                       std::string_view kind) {
    const char* member = kind == "trailer"    ? "trailerUrl"
                         : kind == "tutorial" ? "tutorialUrl"
                                              : nullptr;
    // The kind and the id are both checked before the first request, so bad input costs no server
    // call.
    if (!member) {
        return fail(ApiCommandError(ApiCommandError::Kind::VideoKindInvalid));
    }
    if (game_id < 1) {
        return fail(ApiCommandError(ApiCommandError::Kind::GameIdInvalid));
    }
    auto reply = TRY(api_request(
        client, "GET", "/api/launcher/playtime?gameId=" + std::to_string(game_id), std::nullopt));
    std::string address = video_address(reply, member);
    if (address.empty()) {
        return fail(ApiCommandError(ApiCommandError::Kind::NoVideo));
    }
    if (address.starts_with("http://")) {
        address = "https://" + address.substr(7);
    }
    return download_video(client, media_domain, address);
}

}  // namespace kestova
