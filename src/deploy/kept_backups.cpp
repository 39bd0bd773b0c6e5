/*
 * Sets a backup folder aside under a new name with a note inside, and finds such folders again by
 * that note. keep_backup_folder renames first, then changes the caller's lines to the new path,
 * and then writes them into the note. Because the search goes by the note and not by the name, a
 * folder that could not be renamed is still found once its note is written.
 */
#include "deploy/kept_backups.h"

#include <system_error>

#include "base/data_root.h"
#include "deploy/rollback.h"
#include "deploy/texts.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/placeholder.h"

namespace kestova {

namespace fs = std::filesystem;

namespace {

void write_note(Env& env, const fs::path& folder, const std::vector<std::string>& lines) {
    const fs::path note = folder / kBackupReadmeName;
    if (env.entry_status(note))
        return;
    std::string text = backup_readme_header();
    for (const auto& line : lines)
        text += line + "\r\n";
    discard(env.write_file_flushed(note, text, 0600), "best effort");
}

void rename_in(std::vector<std::string>& lines, const std::string& from, const std::string& to) {
    for (auto& line : lines) {
        // The search resumes after the inserted text, so a `to` that contains `from` is not
        // replaced again.
        for (auto at = line.find(from); at != std::string::npos;
             at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<fs::path> keep_backup_folder(Env& env, const fs::path& folder,
                                           std::vector<std::string>& lines) {
    auto status = env.entry_status(folder);
    if (!status || status->type != fileops::EntryType::Folder)
        return std::nullopt;
    const std::string base = folder.filename().native() + "-kept-";
    for (int n = 1; n <= 10000; ++n) {
        fs::path aside = folder.parent_path() / (base + std::to_string(n));
        // Taken numbers are passed over: with s1-kept-1 present, s1 becomes s1-kept-2.
        if (env.entry_status(aside))
            continue;
        if (!env.rename_replacing(folder, aside))
            break;
        discard(env.sync_path(folder.parent_path()), "best effort");
        // Joining "" adds a closing separator, so that backups/s1/ does not also match the start
        // of backups/s10/.
        rename_in(lines, (folder / "").string(), (aside / "").string());
        write_note(env, aside, lines);
        return aside;
    }
    write_note(env, folder, lines);
    return std::nullopt;
}

std::vector<fs::path> kept_backup_folders(const Env& env) {
    std::vector<fs::path> kept;
    auto data = data_folder(env);
    if (!data)
        return kept;
    for (const char* name : {"install-backups", "backups"}) {
        std::error_code ec;
        // A folder that is missing or cannot be read sets `ec` and is skipped; the other one is
        // still searched.
        for (fs::directory_iterator it(*data / name, ec), end; !ec && it != end; it.increment(ec)) {
            auto note = env.entry_status(it->path() / kBackupReadmeName);
            if (note && note->type == fileops::EntryType::File)
                kept.push_back(it->path());
        }
    }
    return kept;
}

std::string kept_folder_line(const fs::path& folder) {
    return fill_placeholders(kKeptFolderText, {folder.string()});
}

}  // namespace kestova
