/*
 * Finds out whether a newer launcher is offered, downloads its package and writes it over the
 * installed program. obtain_updater turns the settings into a check address and a key,
 * check_update uses the address to get an offer, and download_update uses the key to check the
 * offer's package. Bytes reach install_update_package as an argument, and it does not check them
 * itself, so callers must pass what download_update returned. Each step hands its result to the
 * next by value or argument; no state is kept between calls.
 */
#include "maint/update_feature.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "api/http_client.h"
#include "base/data_root.h"
#include "build_config.h"
#include "maint/texts.h"
#include "maint/update_receiver.h"
#include "platform/env.h"
#include "platform/executable_file.h"
#include "util/try.h"

namespace kestova {

namespace {

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
constexpr std::string_view kPlatformKey = "linux-x86_64";
// No launcher comes near this; a larger package is not one.
constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
constexpr std::string_view kCheckQuery =
    "?currentVersion={{current_version}}&target={{target}}&arch={{arch}}";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would find a match at each
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string system_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Failure<UpdateCheckError> check_failed(UpdateCheckError::Kind kind, std::string detail = {}) {
    return fail(UpdateCheckError(kind, std::move(detail)));
}

}  // namespace

std::string UpdateCheckError::text() const {
    switch (kind) {
        case Kind::NoEndpoint:
            return "no update endpoint is configured";
        case Kind::EndpointNotHttps:
            return "the update endpoint is not an https address";
        case Kind::Key:
            return key.text();
        case Kind::Request:
            return detail;
        case Kind::Status:
            return "the update check answered status " + std::to_string(status);
        case Kind::NotJson:
            return "the update check's reply is not JSON: " + detail;
        case Kind::RecordNotAnObject:
            return "the release record is not a JSON object";
        case Kind::NoVersion:
            return "the release record has no version";
        case Kind::NothingForThisPlatform:
            return "the release record offers nothing for " + std::string(kPlatformKey);
        case Kind::NoPackage:
            return "the release record has no package url and signature";
        case Kind::VersionUnreadable:
            return "the offered version does not read: " + detail;
    }
    return {};
}

Result<Updater, UpdateCheckError> obtain_updater(const UpdaterSettings& settings) {
    if (settings.endpoint.empty()) {
        return check_failed(UpdateCheckError::Kind::NoEndpoint);
    }
    if (!settings.endpoint.starts_with("https://")) {
        return check_failed(UpdateCheckError::Kind::EndpointNotHttps);
    }
    auto key = TRY(read_minisign_key(settings.public_key));
    Updater updater{settings.endpoint, key};
    // An endpoint with a query of its own keeps it, and the standard one is added only when there
    // is no question mark. The placeholders are filled in afterwards, so they work in both forms
    // and in the path as well.
    if (updater.check_url.find('?') == std::string::npos) {
        updater.check_url += kCheckQuery;
    }
    replace_all(updater.check_url, "{{current_version}}", build::kVersion);
    replace_all(updater.check_url, "{{target}}", kTarget);
    replace_all(updater.check_url, "{{arch}}", kArch);
    return updater;
}

// Reads dot-separated decimal numbers: "1.10.3" gives {1, 10, 3}. The count of parts is free, but
// each must be a whole number that fits 64 bits.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version) {
    std::vector<std::uint64_t> parts;
    while (true) {
        std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The end test refuses a part with trailing text, so "1.2-beta" does not read. The empty
        // test covers "", "1." and "1..2", and the error code covers a leading letter or an
        // overflow.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
            return std::nullopt;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            return parts;
        }
        version.remove_prefix(dot + 1);
    }
}

bool version_is_newer(std::string_view offered, std::string_view running) {
    auto a = parse_version(offered);
    auto b = parse_version(running);
    // An unreadable version on either side means not newer, so it cannot lead to an update.
    if (!a || !b) {
        return false;
    }
    // The shorter list is filled with zeros, since a plain vector comparison would rank 1.2.0
    // above 1.2. Numbers are compared part by part: 1.10 against 1.9.3 becomes {1, 10, 0} against
    // {1, 9, 3} and is newer, although it sorts lower as text.
    a->resize(std::max(a->size(), b->size()), 0);
    b->resize(a->size(), 0);
    return *a > *b;
}

Result<UpdateOffer, UpdateCheckError> read_release_record(const Json& release) {
    if (!release.is_object()) {
        return check_failed(UpdateCheckError::Kind::RecordNotAnObject);
    }
    UpdateOffer offer;
    auto version = string_member(release, "version");
    if (!version) {
        return check_failed(UpdateCheckError::Kind::NoVersion);
    }
    offer.version = *version;
    if (const std::string* notes = string_member(release, "notes")) {
        offer.notes = *notes;
    }
    // A record that names platforms says which package is this machine's; its top-level
    // package may be any platform's.
    const Json* source = &release;
    auto platforms = release.find("platforms");
    // A null "platforms" is treated like a missing one, and the top-level package is used. If the
    // member is there but has no object for this platform, the record is refused, with no fallback
    // to the top level.
    if (platforms != release.end() && !platforms->is_null()) {
        auto entry = platforms->is_object() ? platforms->find(kPlatformKey) : platforms->end();
        if (!platforms->is_object() || entry == platforms->end() || !entry->is_object()) {
            return check_failed(UpdateCheckError::Kind::NothingForThisPlatform);
        }
        source = &*entry;
    }
    auto url = string_member(*source, "url");
    auto signature = string_member(*source, "signature");
    if (!url || !signature) {
        return check_failed(UpdateCheckError::Kind::NoPackage);
    }
    offer.url = *url;
    offer.signature = *signature;
    // The whole record travels with the offer, because the caller reads further members from it,
    // such as "mandatory".
    offer.release = release;
    return offer;
}

Result<std::optional<UpdateOffer>, UpdateCheckError> check_update(const HttpClient& http,
                                                                  const Updater& updater) {
    HttpRequest request;
    request.url = updater.check_url;
    request.headers = {{"Accept", "application/json"}};
    auto reply = http.send(request);
    if (!reply) {
        return check_failed(UpdateCheckError::Kind::Request, reply.error().text());
    }
    // Status 204 means there is no update and is a success with an empty offer; its body is not
    // parsed. Other codes except 200 are errors, even those in the 2xx range.
    if (reply->status() == 204) {
        return std::optional<UpdateOffer>{};
    }
    if (reply->status() != 200) {
        UpdateCheckError answered(UpdateCheckError::Kind::Status);
        answered.status = reply->status();
        return fail(std::move(answered));
    }
    auto release = parse_json_strict(reply->body);
    if (!release) {
        return check_failed(UpdateCheckError::Kind::NotJson, release.error().text());
    }
    auto offer = TRY(read_release_record(*release));
    // Parsed here first because version_is_newer answers false both for an unreadable version and
    // for an old one. This way the unreadable one becomes an error instead of passing for no
    // update.
    auto newer = parse_version(offer.version);
    if (!newer) {
        return check_failed(UpdateCheckError::Kind::VersionUnreadable, offer.version);
    }
    if (!version_is_newer(offer.version, build::kVersion)) {
        return std::optional<UpdateOffer>{};
    }
    return std::optional<UpdateOffer>{std::move(offer)};
}

Result<UpdatePackage, UpdateError> download_update(const HttpClient& http, const Updater& updater,
                                                   const UpdateOffer& offer,
                                                   const UpdateChunkCallback& on_chunk) {
    // This address comes from the release record, not from the settings, so the test in
    // obtain_updater does not cover it.
    if (!offer.url.starts_with("https://")) {
        return fail(UpdateError::download("the update package address is not an https address"));
    }
    HttpRequest request;
    request.url = offer.url;
    request.time_limit = TimeLimit::WhileBytesFlow;
    std::optional<std::uint64_t> total;
    bool too_large = false;
    MinisignVerifier verifier(updater.key, offer.signature);
    // A package that no bytes could make acceptable is not fetched.
    TRY(verifier.refusal_before_message(), UpdateError::signature);
    UpdateReceiver package(verifier);
    HttpBodySink sink;
    // The callbacks hold references to the locals above, which outlive the stream call. An error
    // status stops the transfer before its body is collected; the same range is tested again below
    // to form the message.
    sink.on_head = [&](const HttpReplyHead& head) {
        if (head.status < 200 || head.status > 299) {
            return StreamStep::Stop;
        }
        total = head.content_length;
        if (total && *total > kMaxPackageBytes) {
            too_large = true;
            return StreamStep::Stop;
        }
        // One allocation for the whole body when its length is announced.
        if (total) {
            package.reserve(static_cast<std::size_t>(*total));
        }
        return StreamStep::Continue;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        // The announced length may be missing or too small, so the bytes that arrive are counted
        // as well. The sum is tested before appending, so the package does not grow past the
        // limit; a package of exactly 512 MiB still passes.
        if (package.size() + chunk.size() > kMaxPackageBytes) {
            too_large = true;
            return StreamStep::Stop;
        }
        package.append(chunk);
        on_chunk(package.size(), total);
        return StreamStep::Continue;
    };
    auto head = http.stream(request, std::move(sink));
    if (!head) {
        return fail(UpdateError::download("the update download failed: " + head.error().text()));
    }
    if (head->status < 200 || head->status > 299) {
        return fail(UpdateError::download("the update download answered status " +
                                          std::to_string(head->status)));
    }
    // The flag tells a stop made for size from a normal end. Without it a cut-off package would go
    // on to the signature check and fail with a misleading message.
    if (too_large) {
        return fail(UpdateError::download(kNotForThisMachineText));
    }
    UpdatePackage received = package.finish();
    // The receiver was built on this verifier, so it is finished first and the verdict is taken
    // after it. The machine test follows, and only bytes with a valid signature are examined for
    // it.
    TRY(verifier.finish(), UpdateError::signature);
    if (!platform::runs_on_this_machine(received.bytes())) {
        return fail(UpdateError::download(kNotForThisMachineText));
    }
    return received;
}

Status<UpdateError> install_update_package(Env& env, std::string_view package,
                                           const std::filesystem::path& installed_exe) {
    // The folder may be missing, as the launcher can run from a place other than the install
    // folder.
    if (auto made = create_private_folder(env, installed_exe.parent_path()); !made) {
        return fail(
            UpdateError::install("the install folder could not be made: " + made.error().text()));
    }
    // The user is told that the present version stays untouched when an install fails, so the
    // program must be replaced whole or not at all. Keep the write atomic and the mode executable,
    // since the new file is started right afterwards.
    auto written =
        env.write_file_atomic(installed_exe, package, SiblingSuffix::HiddenTmp, FileMode::Program);
    if (!written) {
        return fail(UpdateError::install("the new launcher could not be written: " +
                                         system_text(written.error().code)));
    }
    return {};
}

}  // namespace kestova
