#include <system_error>

#include "base/data_file.h"
#include "base/data_root.h"
#include "build_config.h"
#include "install/manifest.h"
#include "platform/env.h"
#include "util/try.h"
#include "vault/layout.h"

namespace kestova {

namespace {

bool is_cache_key(std::string_view key) {
    if (key.empty() || key.size() > 96)
        return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> usable_etag(const HttpReply& reply) {
    auto etag = reply.header("etag");
    if (!etag)
        return std::nullopt;
    for (unsigned char c : *etag) {
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return std::nullopt;
    }
    return etag;
}

// An entry is written as `{"body":<the reply>,"etag":<its etag>}`, and read back in that form.
constexpr std::string_view kEntryHead = "{\"body\":", kEntryEtag = ",\"etag\":";

// `body` is JSON text. A sound reply goes in as it came, not printed again from a tree: for a
// large file list that copy and print cost more than the fetch. It is written around the body,
// which is not copied: for many files, the reply and the parsed list are already held.
void write_cache_entry(Env& env, std::string_view key, std::string_view body,
                       const std::string& etag) {
    auto path = api_cache_path(env, key);
    if (!path)
        return;
    const std::string tail = std::string(kEntryEtag) + dump_compact(Json(etag)) + "}";
    // Unflushed: an entry a power cut leaves short does not parse and is fetched again; two
    // device flushes here cost more than the fetch on a busy disk.
    const auto sibling = sibling_temp_path(*path, SiblingSuffix::JsonTmp);
    auto written = [&]() -> Status<IoError> {
        auto file = TRY(env.open_for_write(sibling, fileops::OpenMode::Truncate, 0600));
        for (std::string_view part : {kEntryHead, body, std::string_view(tail)})
            TRY(env.write_all(file, part));
        return {};
    };
    if (!written() || !env.rename_replacing(sibling, *path))
        env.remove_leftover(sibling);
}

}  // namespace

std::optional<std::filesystem::path> api_cache_path(Env& env, std::string_view key) {
    if (!is_cache_key(key))
        return std::nullopt;
    auto vault = vault_dir(env);
    if (!vault)
        return std::nullopt;
    auto folder = *vault / "cache";
    if (!create_private_folder(env, folder))
        return std::nullopt;
    return folder / (std::string(key) + ".json");
}

std::optional<CachedResponse> read_cached_response(Env& env, std::string_view key) {
    auto path = api_cache_path(env, key);
    if (!path)
        return std::nullopt;
    auto bytes = read_data_file(*path, kMaxCachedResponseBytes);
    if (!bytes) {
        if (bytes.error().kind == RegularFileError::Kind::TooLarge)
            env.remove_leftover(*path);
        return std::nullopt;
    }
    CachedResponse entry;
    entry.text = std::move(*bytes);
    // The form write_cache_entry gives, split without reading the body: the etag's JSON string
    // holds no bare quote, so the last `,"etag":` is its own. A body that does not read is found
    // when it is used.
    const std::string_view text = entry.text;
    const auto tail = text.rfind(kEntryEtag);
    if (text.starts_with(kEntryHead) && text.ends_with('}') && tail != std::string_view::npos &&
        tail >= kEntryHead.size()) {
        const auto etag_begin = tail + kEntryEtag.size();
        auto etag = parse_json(text.substr(etag_begin, text.size() - 1 - etag_begin));
        if (etag && etag->is_string()) {
            entry.etag = etag->get<std::string>();
            entry.body_begin = kEntryHead.size();
            entry.body_size = tail - kEntryHead.size();
            return entry;
        }
    }
    auto value = parse_json(text);
    if (!value || !value->is_object())
        return std::nullopt;
    auto etag = value->find("etag");
    auto body = value->find("body");
    if (etag == value->end() || !etag->is_string() || body == value->end())
        return std::nullopt;
    entry.etag = etag->get<std::string>();
    entry.text = dump_compact(*body);
    entry.body_begin = 0;
    entry.body_size = entry.text.size();
    return entry;
}

void delete_cached_response(Env& env, std::string_view key) {
    if (auto path = api_cache_path(env, key))
        env.remove_leftover(*path);
}

std::string manifest_cache_key(std::int64_t game_id) {
    return "manifest-" + std::to_string(game_id);
}

std::string manifest_request_path(std::int64_t game_id) {
    return "/api/launcher/patch/manifest?gameId=" + std::to_string(game_id);
}

Result<PatchManifest, ApiError> fetch_manifest(ApiClient& client, std::string_view path,
                                               std::string_view cache_key,
                                               const std::optional<CachedResponse>& cached) {
    auto session = client.session();
    if (!session)
        return fail(ApiError::not_signed_in());
    HttpRequest request;
    request.method = "GET";
    request.url = client.base_url() + std::string(path);
    request.bearer_token = session->access_token;
    request.headers.emplace_back("x-launcher-version", build::kVersion);
    request.headers.emplace_back("x-launcher-codecs", kLauncherCodecs);
    if (cached)
        request.headers.emplace_back("if-none-match", cached->etag);
    auto reply = TRY(client.http().send(request), ApiError::from_http);
    if (reply.status() == 304) {
        if (cached) {
            if (auto manifest = read_patch_manifest_text(cached->body()))
                return std::move(*manifest);
            // A damaged entry is dropped, and the manifest asked for without a condition.
            delete_cached_response(client.files(), cache_key);
        }
        return read_patch_manifest(TRY(api_request(client, "GET", path, std::nullopt)));
    }
    auto etag = usable_etag(reply);
    // A sound reply (nearly always): read from its text, which the reader has then found valid
    // UTF-8, and kept as it came.
    if (reply.status() >= 200 && reply.status() <= 299) {
        if (auto manifest = read_patch_manifest_text(reply.body)) {
            if (etag)
                write_cache_entry(client.files(), cache_key, reply.body, *etag);
            return std::move(*manifest);
        }
    }
    // Otherwise the reply's own reading: its error, or the body repaired (invalid UTF-8) or
    // blank, which is kept as printed from its tree.
    auto value = TRY(read_reply(reply, client.diagnostics().log));
    if (etag)
        write_cache_entry(client.files(), cache_key, dump_compact(value), *etag);
    return read_patch_manifest(value);
}

}  // namespace kestova
