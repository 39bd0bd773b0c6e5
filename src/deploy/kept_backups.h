#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Backups that no rollback put back are never deleted: their folder is renamed aside, beside a
// note for the user, and every start-up says where it is.
namespace kestova {

class Env;

inline constexpr const char* kBackupReadmeName = "BACKUP-README.txt";

// Renames `folder` to "{name}-kept-{n}" beside it, so no later install reuses or deletes it, and
// writes the note into it (the header and one line per text, unless a note is there). The texts
// name backups by their new path from then on. Answers the new path; none when the folder does
// not exist or cannot be renamed (the note is then written where it is).
std::optional<std::filesystem::path> keep_backup_folder(Env& env,
                                                        const std::filesystem::path& folder,
                                                        std::vector<std::string>& lines);

// Every kept folder (one holding the note) of the backups and install-backups folders.
std::vector<std::filesystem::path> kept_backup_folders(const Env& env);

// The start-up line that names a kept folder.
std::string kept_folder_line(const std::filesystem::path& folder);

}  // namespace kestova
