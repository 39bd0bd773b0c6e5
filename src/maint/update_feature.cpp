#include "maint/update_feature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "api/http_client.h"
#include "base/data_root.h"
#include "base/dev_seams.h"
#include "build_config.h"
#include "maint/update_receiver.h"
#include "util/unique_fd.h"

namespace kestova {

namespace {

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
constexpr std::string_view kPlatformKey = "linux-x86_64";
constexpr std::uint64_t kMaxReservedBytes = std::uint64_t{1} << 30;
constexpr std::size_t kDirectBlock = 4096;
constexpr std::string_view kCheckQuery =
    "?currentVersion={{current_version}}&target={{target}}&arch={{arch}}";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::string system_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Status<std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Writes the whole blocks of a block-aligned package with O_DIRECT: the copy into the page
// cache would cost more than the disk write itself. Answers what is left to write the usual
// way; everything when the file system refuses direct writes.
Result<std::string_view, std::string> write_direct(int fd, std::string_view bytes) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectBlock != 0 ||
        bytes.size() < kDirectBlock || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        return bytes;
    }
    while (bytes.size() >= kDirectBlock) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size() / kDirectBlock * kDirectBlock);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EINVAL) {
            return fail(system_text(errno));
        }
        if (written <= 0 || static_cast<std::size_t>(written) % kDirectBlock != 0) {
            if (written > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
            }
            break;  // not for this file system: the rest the usual way
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) {
        return fail(system_text(errno));
    }
    return bytes;
}

}  // namespace

UpdaterSettings updater_settings() {
    const DevSeams& seams = dev_seams();
    return UpdaterSettings{seams.update_endpoint.value_or(build::kUpdateEndpoint),
                           seams.update_pubkey.value_or(build::kUpdatePublicKey)};
}

Result<Updater, std::string> obtain_updater(const UpdaterSettings& settings) {
    if (settings.endpoint.empty()) {
        return fail(std::string("no update endpoint is configured"));
    }
    if (!settings.endpoint.starts_with("https://")) {
        return fail(std::string("the update endpoint is not an https address"));
    }
    auto key = read_minisign_key(settings.public_key);
    if (!key) {
        return fail(key.error());
    }
    Updater updater{settings.endpoint, *key};
    if (updater.check_url.find('?') == std::string::npos) {
        updater.check_url += kCheckQuery;
    }
    replace_all(updater.check_url, "{{current_version}}", build::kVersion);
    replace_all(updater.check_url, "{{target}}", kTarget);
    replace_all(updater.check_url, "{{arch}}", kArch);
    return updater;
}

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version) {
    std::vector<std::uint64_t> parts;
    while (true) {
        std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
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
    if (!a || !b) {
        return false;
    }
    a->resize(std::max(a->size(), b->size()), 0);
    b->resize(a->size(), 0);
    return *a > *b;
}

Result<UpdateOffer, std::string> read_release_record(const Json& release) {
    if (!release.is_object()) {
        return fail(std::string("the release record is not a JSON object"));
    }
    UpdateOffer offer;
    auto version = string_member(release, "version");
    if (!version) {
        return fail(std::string("the release record has no version"));
    }
    offer.version = *version;
    offer.notes = string_member(release, "notes").value_or("");
    const Json* source = &release;
    auto platforms = release.find("platforms");
    if (!string_member(release, "url") && platforms != release.end() && platforms->is_object()) {
        auto entry = platforms->find(kPlatformKey);
        if (entry == platforms->end() || !entry->is_object()) {
            return fail("the release record offers nothing for " + std::string(kPlatformKey));
        }
        source = &*entry;
    }
    auto url = string_member(*source, "url");
    auto signature = string_member(*source, "signature");
    if (!url || !signature) {
        return fail(std::string("the release record has no package url and signature"));
    }
    offer.url = *url;
    offer.signature = *signature;
    offer.release = release;
    return offer;
}

Result<std::optional<UpdateOffer>, std::string> check_update(const HttpClient& http,
                                                             const Updater& updater) {
    HttpRequest request;
    request.url = updater.check_url;
    request.headers = {{"Accept", "application/json"}};
    auto reply = http.send(request);
    if (!reply) {
        return fail(reply.error().text());
    }
    if (reply->status() == 204) {
        return std::optional<UpdateOffer>{};
    }
    if (reply->status() != 200) {
        return fail("the update check answered status " + std::to_string(reply->status()));
    }
    auto release = parse_json_strict(reply->body);
    if (!release) {
        return fail("the update check's reply is not JSON: " + release.error().text());
    }
    auto offer = read_release_record(*release);
    if (!offer) {
        return fail(offer.error());
    }
    auto newer = parse_version(offer->version);
    if (!newer) {
        return fail("the offered version does not read: " + offer->version);
    }
    if (!version_is_newer(offer->version, build::kVersion)) {
        return std::optional<UpdateOffer>{};
    }
    return std::optional<UpdateOffer>{std::move(*offer)};
}

Result<UpdatePackage, std::string> download_update(const HttpClient& http, const Updater& updater,
                                                   const UpdateOffer& offer,
                                                   const UpdateChunkCallback& on_chunk) {
    if (!offer.url.starts_with("https://")) {
        return fail(std::string("the update package address is not an https address"));
    }
    HttpRequest request;
    request.url = offer.url;
    request.time_limit = TimeLimit::WhileBytesFlow;
    std::optional<std::uint64_t> total;
    MinisignVerifier verifier(updater.key, offer.signature);
    UpdateReceiver package(verifier);
    HttpBodySink sink;
    sink.on_head = [&](const HttpReplyHead& head) {
        total = head.content_length;
        // One allocation for the whole body when its length is announced; a length past the
        // cap is not trusted with memory up front.
        if (total) {
            package.reserve(static_cast<std::size_t>(std::min(*total, kMaxReservedBytes)));
        }
        return head.status >= 200 && head.status <= 299 ? StreamStep::Continue : StreamStep::Stop;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        package.append(chunk);
        on_chunk(package.size(), total);
        return StreamStep::Continue;
    };
    auto head = http.stream(request, std::move(sink));
    if (!head) {
        return fail("the update download failed: " + head.error().text());
    }
    if (head->status < 200 || head->status > 299) {
        return fail("the update download answered status " + std::to_string(head->status));
    }
    UpdatePackage received = package.finish();
    if (auto verified = verifier.finish(); !verified) {
        return fail(verified.error());
    }
    return received;
}

Status<std::string> install_update_package(std::string_view package,
                                           const std::filesystem::path& installed_exe) {
    const std::filesystem::path folder = installed_exe.parent_path();
    if (auto made = create_private_folder(folder); !made) {
        return fail("the install folder could not be made: " + made.error().text());
    }
    std::filesystem::path sibling = installed_exe;
    sibling += ".tmp";
    UniqueFd file(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    if (!file) {
        return fail("the new launcher could not be written: " + system_text(errno));
    }
    auto remove_sibling = [&](std::string text) -> Status<std::string> {
        ::unlink(sibling.c_str());
        return fail(std::move(text));
    };
    auto rest = write_direct(file.get(), package);
    if (!rest) {
        return remove_sibling("the new launcher could not be written: " + rest.error());
    }
    if (auto written = write_all(file.get(), *rest); !written) {
        return remove_sibling("the new launcher could not be written: " + written.error());
    }
    if (::fchmod(file.get(), 0700) != 0 || ::fsync(file.get()) != 0) {
        return remove_sibling("the new launcher could not be flushed: " + system_text(errno));
    }
    file.reset();
    if (::rename(sibling.c_str(), installed_exe.c_str()) != 0) {
        return remove_sibling("the new launcher could not replace the old one: " +
                              system_text(errno));
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        (void)::fsync(dir.get());
    }
    return {};
}

}  // namespace kestova
