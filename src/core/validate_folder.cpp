/*
 * Checks a picked folder and, if asked, a marker inside it, and turns a refusal into the text the
 * user reads. The marker is reduced to plain components before the disk is searched, so a
 * malformed one gets the same answer as an absent one.
 */
#include "core/validate_folder.h"

#include <filesystem>
#include <system_error>

#include "core/texts.h"
#include "deploy/game_path.h"
#include "util/placeholder.h"
#include "util/utf8.h"

namespace kestova {

namespace fs = std::filesystem;

std::string refusal_text(const FolderRefusal& refusal) {
    if (refusal.kind == FolderRefusal::Kind::MarkerNotFound) {
        return fill_placeholders(kMarkerNotFoundText, {refusal.marker});
    }
    return kChosenFolderAbsentText;
}

Status<FolderRefusal> validate_folder(const Env& env, const std::string& path,
                                      const std::optional<std::string>& marker) {
    // With an error code these calls do not throw; a folder that cannot be looked at is answered
    // as NoFolder.
    std::error_code ec;
    if (!fs::is_directory(fs::path(path), ec)) {
        return fail(FolderRefusal{FolderRefusal::Kind::NoFolder, {}});
    }
    if (!marker) {
        return {};
    }
    std::string trimmed(trim_unicode_whitespace(*marker));
    // A marker of only whitespace counts as none given.
    if (trimmed.empty()) {
        return {};
    }
    auto not_found = [&] {
        return fail(FolderRefusal{FolderRefusal::Kind::MarkerNotFound, trimmed});
    };
    // Only a plain relative path below the folder: no root, drive or ".." may point elsewhere.
    // A leading "." names the folder itself ("./Game.exe").
    std::string_view relative = trimmed;
    // Repeated prefixes go one by one: "././Game.exe" becomes "Game.exe". A bare "./" is left as
    // it is, because something must remain after the prefix.
    while (relative.size() > 2 && relative[0] == '.' && (relative[1] == '/' || relative[1] == '\\'))
        relative.remove_prefix(2);
    auto components = plain_components(relative);
    if (!components) {
        return not_found();
    }
    fs::path found = resolve_case(env, fs::path(path), *components);
    if (!fs::exists(found, ec)) {
        return not_found();
    }
    return {};
}

}  // namespace kestova
