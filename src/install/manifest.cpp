/*
 * Turns JSON replies into the typed values an install works from. Small accessors answer with
 * none, null, zero or false when a key is missing or holds the wrong type, and the readers built
 * on them decide which gaps reject an item and which take a default. read_patch_manifest joins the
 * parts: package, files, dictionary, script and activation plan.
 */
#include "install/manifest.h"

#include <limits>

namespace kestova {

namespace {

std::optional<std::string> text_at(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The pointer refers into the given object, so it holds only while that object lives unchanged.
const Json* object_at(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return nullptr;
    return &*it;
}

// Missing, negative, fractional and non-numeric values all give 0, so a caller cannot tell an
// absent size from a stated 0.
std::uint64_t size_at(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

bool bool_at(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> i64_at(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // Unsigned values also count as integers, so they are tested first, where the range can be
    // checked.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        // A larger value would turn negative in the cast: 9223372036854775808 is one past the
        // limit and gives none.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

InstallConfig read_install_config(const Json& reply) {
    InstallConfig config;
    // A missing status compares as an empty optional, which never equals "ready", so the config is
    // then not ready.
    config.ready = text_at(reply, "status") == std::optional<std::string>("ready");
    if (const Json* game = object_at(reply, "game")) {
        config.title = text_at(*game, "title").value_or("");
        config.cover_image = text_at(*game, "coverImage");
    }
    // Each level is optional: without steps, or without main or mod inside it, the paths concerned
    // stay unset and the rest is still read.
    if (const Json* steps = object_at(reply, "steps")) {
        if (const Json* main = object_at(*steps, "main")) {
            config.main_path = text_at(*main, "path");
            config.expected_exe = text_at(*main, "expectedExe");
        }
        if (const Json* mod = object_at(*steps, "mod"))
            config.mod_path = text_at(*mod, "path");
    }
    return config;
}

// Callable only on an expiring object, because it moves the strings out and leaves the fields
// spent. The four fields tested first are required; a missing compression becomes "none".
std::optional<ManifestFile> ManifestFileFields::file() && {
    if (!target_root || !rel_path || !blob_name || !sha256_plain)
        return std::nullopt;
    ManifestFile file;
    file.target_root = std::move(*target_root);
    file.rel_path = std::move(*rel_path);
    file.blob_name = std::move(*blob_name);
    file.sha256_plain = std::move(*sha256_plain);
    file.compression = std::move(compression).value_or("none");
    file.size_plain = size_plain;
    file.size_cipher = size_cipher;
    file.is_overwrite = is_overwrite;
    file.is_script_asset = is_script_asset;
    return file;
}

std::optional<ManifestFile> parse_manifest_file(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    auto role = text_at(value, "fileRole");
    // The values are matched to the fields by position. Several neighbours share a type, so a
    // swapped pair would still compile and put, say, a path where a hash belongs.
    ManifestFileFields fields{text_at(value, "targetRoot"),
                              text_at(value, "relPath"),
                              text_at(value, "blobName"),
                              text_at(value, "sha256Plain"),
                              text_at(value, "compression"),
                              size_at(value, "sizePlain"),
                              size_at(value, "sizeCipher"),
                              bool_at(value, "isOverwrite"),
                              role && ManifestFileFields::is_script_asset_role(*role)};
    return std::move(fields).file();
}

// Entries that do not parse are dropped without a report, so the result can be shorter than the
// list: three entries of which one lacks relPath give two files.
std::vector<ManifestFile> read_manifest_files(const Json& manifest) {
    std::vector<ManifestFile> files;
    if (!manifest.is_object())
        return files;
    auto it = manifest.find("files");
    if (it == manifest.end() || !it->is_array())
        return files;
    // Sized once: a list of many files is held for the whole install, without growth's spare room.
    files.reserve(it->size());
    for (const auto& element : *it) {
        if (auto file = parse_manifest_file(element))
            files.push_back(std::move(*file));
    }
    return files;
}

// Less strict than a file entry: only blobName is required, and the other fields fall back to
// "dict", "none", an empty string or 0.
std::optional<ManifestFile> parse_manifest_dictionary(const Json& manifest) {
    const Json* dictionary = object_at(manifest, "dictionary");
    if (!dictionary)
        return std::nullopt;
    auto blob_name = text_at(*dictionary, "blobName");
    if (!blob_name)
        return std::nullopt;
    ManifestFile file;
    file.target_root = text_at(*dictionary, "targetRoot").value_or("dict");
    file.rel_path = text_at(*dictionary, "relPath").value_or("");
    file.blob_name = std::move(*blob_name);
    file.sha256_plain = text_at(*dictionary, "sha256Plain").value_or("");
    file.compression = text_at(*dictionary, "compression").value_or("none");
    file.size_plain = size_at(*dictionary, "sizePlain");
    file.size_cipher = size_at(*dictionary, "sizeCipher");
    return file;
}

std::optional<std::string> parse_install_script(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    std::string name = value.get<std::string>();
    // Brings names written with backslashes to one form, so "tools\run.sh" becomes "tools/run.sh".
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    if (name.empty())
        return std::nullopt;
    return name;
}

std::optional<ActivationPlan> read_activation_plan(const Json& manifest) {
    if (!manifest.is_object())
        return std::nullopt;
    auto it = manifest.find("modActivation");
    if (it == manifest.end() || !it->is_object())
        return std::nullopt;
    const Json& plan_json = *it;
    auto kind = text_at(plan_json, "kind");
    auto name = text_at(plan_json, "name");
    auto display_name = text_at(plan_json, "displayName");
    // The plan is all or nothing: without any one of these three texts there is no plan at all.
    if (!kind || !name || !display_name)
        return std::nullopt;
    ActivationPlan plan{std::move(*kind), std::move(*name), std::move(*display_name), {}};
    auto version = plan_json.find("supportedVersion");
    // Absent and null both mean that no version is stated, and the plan stands. Any other type
    // that is not a string, such as the number 12, rejects the whole plan.
    if (version != plan_json.end() && !version->is_null()) {
        if (!version->is_string())
            return std::nullopt;
        plan.supported_version = version->get<std::string>();
    }
    return plan;
}

PatchManifest read_patch_manifest(const Json& manifest) {
    return read_patch_manifest(manifest, read_manifest_files(manifest));
}

// Takes the file list ready-made, so a caller that has already built it can move it in and spare a
// second pass over the manifest.
PatchManifest read_patch_manifest(const Json& manifest, std::vector<ManifestFile> files) {
    PatchManifest out;
    if (const Json* package = object_at(manifest, "package")) {
        out.package_id = i64_at(*package, "id");
        out.version = text_at(*package, "version").value_or("");
    }
    out.files = std::move(files);
    // A dictionary is read only beside at least one usable file; with an empty list it stays unset
    // even when the manifest names one. The test uses out.files because files has been moved from.
    if (!out.files.empty())
        out.dictionary = parse_manifest_dictionary(manifest);
    // The mode and the script's name are read independently, so a script package can come out with
    // no install_script, and the caller can tell that case apart.
    out.script_package = text_at(manifest, "installMode") == std::optional<std::string>("script");
    if (manifest.is_object()) {
        auto it = manifest.find("installScript");
        if (it != manifest.end())
            out.install_script = parse_install_script(*it);
    }
    out.activation = read_activation_plan(manifest);
    return out;
}

}  // namespace kestova
