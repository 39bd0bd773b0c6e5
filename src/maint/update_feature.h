#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maint/minisign.h"
#include "maint/update_receiver.h"
#include "util/json.h"
#include "util/result.h"

// The launcher's own update feature: obtain, check, download with signature check, install.
namespace kestova {

class Env;

class HttpClient;

// Where updates are looked for and the key they are signed with.
struct UpdaterSettings {
    // The check address; without a query the usual one is added. Its {{current_version}},
    // {{target}} and {{arch}} are filled in.
    std::string endpoint;
    std::string public_key;  // Base64 of a minisign key file
};

struct Updater {
    std::string check_url;  // placeholders filled in
    MinisignKey key;
};

// Why no update could be looked for, or the answer not read. Its English text says which.
struct UpdateCheckError {
    enum class Kind {
        NoEndpoint,
        EndpointNotHttps,
        Key,      // key
        Request,  // detail: the HTTP client's text
        Status,   // status
        NotJson,  // detail: the parser's text
        RecordNotAnObject,
        NoVersion,
        NothingForThisPlatform,
        NoPackage,
        VersionUnreadable,  // detail: the version
    };
    UpdateCheckError(Kind kind = Kind::NoEndpoint, std::string detail = {})
        : kind(kind), detail(std::move(detail)) {}
    UpdateCheckError(MinisignError key) : kind(Kind::Key), key(key) {}

    Kind kind;
    MinisignError key;
    std::string detail;
    std::uint16_t status = 0;

    std::string text() const;
};

// Fails when there is no usable endpoint or the key does not decode.
Result<Updater, UpdateCheckError> obtain_updater(const UpdaterSettings& settings);

// Why an update did not install. The kind, not the wording, tells a package that failed its
// signature check from any other failure.
struct UpdateError {
    // Download: not fetched, or no program for this machine; Install: not written in place.
    enum class Kind { Download, Signature, Install };
    Kind kind = Kind::Install;
    std::string message;

    static UpdateError download(std::string message) {
        return {Kind::Download, std::move(message)};
    }
    static UpdateError signature(const MinisignError& error) {
        return {Kind::Signature, error.text()};
    }
    static UpdateError install(std::string message) { return {Kind::Install, std::move(message)}; }
    const std::string& text() const { return message; }
};

struct UpdateOffer {
    std::string version;
    std::string notes;  // empty when the release has none
    std::string url;
    std::string signature;
    Json release;  // the record as received
};

// Dot-separated numbers; none when `version` is not of that form.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version);
// Whether `offered` is above `running`; false when either does not read.
bool version_is_newer(std::string_view offered, std::string_view running);

// Reads a release record: the package of its "linux-x86_64" platform entry when it has
// `platforms`, else its top-level one. The error names what is missing.
Result<UpdateOffer, UpdateCheckError> read_release_record(const Json& release);

// None when nothing newer than the running version is offered.
Result<std::optional<UpdateOffer>, UpdateCheckError> check_update(const HttpClient& http,
                                                                  const Updater& updater);

// Called once per received chunk with the running byte count and the announced length (none
// when the reply announced none).
using UpdateChunkCallback =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Downloads the package into memory and checks its signature against the updater's key, then
// that it is a program for this machine. A signature that refuses every package (another key's,
// a legacy one, one that does not read) fails before anything is fetched. A package past 512 MiB
// (announced or received) is refused as no program for it.
Result<UpdatePackage, UpdateError> download_update(const HttpClient& http, const Updater& updater,
                                                   const UpdateOffer& offer,
                                                   const UpdateChunkCallback& on_chunk);

// Writes the verified package as the installed executable: a hidden sibling file, flushed,
// 0700, renamed over `installed_exe`, its folder flushed. The sibling is removed on failure.
Status<UpdateError> install_update_package(Env& env, std::string_view package,
                                           const std::filesystem::path& installed_exe);

}  // namespace kestova
