// Loading a fixture folder into the fake.

#include <fstream>
#include <sstream>

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace {

namespace fs = std::filesystem;

// Fails only when the file cannot be opened. An empty file gives an empty string, which suits a
// blob, while read_json then reports it as not JSON. Binary mode keeps blob bytes unchanged.
Result<std::string, FakeServerError> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(FakeServerError{"could not read " + path.string()});
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Result<Json, FakeServerError> read_json(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) {
        return fail(bytes.error());
    }
    // Parsing without exceptions lets a syntax error travel as a FakeServerError naming the file,
    // like the other load errors.
    Json value = Json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) {
        return fail(FakeServerError{path.string() + " is not JSON"});
    }
    return value;
}

}  // namespace

// Each part of the folder is optional, and a missing file is skipped. Parts are applied as they
// are read, with no rollback: if games.json is malformed, the users from users.json have already
// been added. The first error ends the load and names the file at fault.
Status<FakeServerError> FakeServer::load_fixture_dir(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return fail(FakeServerError{"no fixture folder at " + dir.string()});
    }
    auto bad = [&](const std::string& file, const std::string& why) {
        return fail(FakeServerError{(dir / file).string() + ": " + why});
    };

    if (fs::exists(dir / "users.json", ec)) {
        auto users = read_json(dir / "users.json");
        if (!users) {
            return fail(users.error());
        }
        if (!users->is_array()) {
            return bad("users.json", "expected an array of {email, password, user}");
        }
        for (const Json& entry : *users) {
            // The object check has to come first, because value() throws on anything that is not
            // an object. A missing key yields a null Json, which then fails is_string, so absent
            // and wrongly typed fields take the same path.
            if (!entry.is_object() || !entry.value("email", Json()).is_string() ||
                !entry.value("password", Json()).is_string()) {
                return bad("users.json", "every user needs email and password");
            }
            add_user(
                FakeUser{entry["email"], entry["password"], entry.value("user", Json::object())});
        }
    }
    if (fs::exists(dir / "games.json", ec)) {
        auto games = read_json(dir / "games.json");
        if (!games) {
            return fail(games.error());
        }
        // Accepts both the wrapped form and a bare array. The Json assignment takes its argument
        // by value, so the inner array is copied before the object that holds it is replaced.
        if (games->is_object() && games->contains("games")) {
            *games = (*games)["games"];
        }
        if (!games->is_array()) {
            return bad("games.json", "expected {\"games\": [...]} or an array");
        }
        set_games(std::move(*games));
    }
    if (fs::exists(dir / "login-appearance.json", ec)) {
        auto appearance = read_json(dir / "login-appearance.json");
        if (!appearance) {
            return fail(appearance.error());
        }
        set_login_appearance(std::move(*appearance));
    }
    if (fs::exists(dir / "install.json", ec)) {
        auto configs = read_json(dir / "install.json");
        if (!configs) {
            return fail(configs.error());
        }
        if (!configs->is_object()) {
            return bad("install.json", "expected an object keyed by game id");
        }
        for (auto& [key, config] : configs->items()) {
            // JSON object keys are strings, so the game id is parsed from text: "42" becomes 42,
            // while "42a" ends the load with an error.
            auto id = parse_int64(key);
            if (!id || !config.is_object()) {
                return bad("install.json", "entry " + key + " is not {game id: object}");
            }
            set_install_config(*id, config);
        }
    }
    if (fs::is_directory(dir / "manifests", ec)) {
        for (const auto& file : fs::directory_iterator(dir / "manifests", ec)) {
            // Files with another extension are ignored, but a .json file must have a numeric stem:
            // "12.json" sets the manifest for 12, while "notes.json" is an error.
            if (file.path().extension() != ".json") {
                continue;
            }
            auto id = parse_int64(file.path().stem().string());
            if (!id) {
                return bad("manifests", file.path().filename().string() + " is not {id}.json");
            }
            auto manifest = read_json(file.path());
            if (!manifest) {
                return fail(manifest.error());
            }
            set_manifest(*id, std::move(*manifest));
        }
    }
    if (fs::is_directory(dir / "blobs", ec)) {
        for (const auto& package : fs::directory_iterator(dir / "blobs", ec)) {
            auto id = parse_int64(package.path().filename().string());
            // Unlike in manifests, entries here that are not folders with a numeric name are
            // skipped without an error.
            if (!id || !package.is_directory()) {
                continue;
            }
            for (const auto& file : fs::directory_iterator(package.path(), ec)) {
                auto bytes = read_bytes(file.path());
                if (!bytes) {
                    return fail(bytes.error());
                }
                // The file name is used as the blob name exactly as it stands, extension included,
                // so it has to equal the blobName in the manifest. For packages built by
                // package_manifest that is the SHA-256 of the stored bytes.
                add_blob(*id, file.path().filename().string(), std::move(*bytes));
            }
        }
    }
    if (fs::exists(dir / "replies.json", ec)) {
        auto replies = read_json(dir / "replies.json");
        if (!replies) {
            return fail(replies.error());
        }
        if (!replies->is_array()) {
            return bad("replies.json", "expected an array of {method, path, status, body}");
        }
        for (const Json& entry : *replies) {
            if (!entry.is_object() || !entry.value("method", Json()).is_string() ||
                !entry.value("path", Json()).is_string()) {
                return bad("replies.json", "every reply needs method and path");
            }
            // An entry needs only method and path; without the other two fields it answers 200
            // with an empty object.
            set_reply(entry["method"], entry["path"], entry.value("body", Json::object()),
                      entry.value("status", 200));
        }
    }
    if (fs::exists(dir / "update.json", ec)) {
        auto release = read_json(dir / "update.json");
        if (!release) {
            return fail(release.error());
        }
        set_update_info(std::move(*release));
    }
    // The statistics fixtures come last, and their result becomes the result of the whole load.
    return impl_->load_statistics_fixtures(dir);
}

}  // namespace kestova::fake
