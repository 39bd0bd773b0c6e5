#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "deploy/journal.h"
#include "util/result.h"

// A game's installation record: the persistent journal "install-{id}" of the installs folder.
namespace kestova {

class StageTrace;

std::string install_session_id(std::int64_t game_id);

// None when the record is missing or unreadable (the latter also prints a "[journal]" line). A
// damaged record is set aside with its backups, never rolled back.
std::optional<Journal> load_install_record(Env& env, std::int64_t game_id);

// Renames the record to "*.corrupt" and keeps its backup folder aside with its note.
void set_aside_damaged_record(Env& env, const std::filesystem::path& path,
                              const std::string& session_id);

// Flushes the file system of every root, then appends the completion marker (an empty Entries
// record with "complete": true) through the journal's log. An install whose record lacks it did not
// finish.
Status<JournalError> mark_install_complete(Journal& journal, const StageTrace& stages);

// Appends the uninstall mark (an empty Entries record with "uninstall": true), flushed, to the
// record's file, before the uninstall moves any game file: a process that ends before the
// uninstall is done leaves a record that the next start finishes undoing.
Status<JournalError> mark_uninstall_started(const Journal& record);

// The marks among the record's readable records.
struct RecordMarks {
    bool complete = false;      // the install finished
    bool uninstalling = false;  // an uninstall of it began
};
RecordMarks record_marks(const Env& env, std::string_view bytes);
// The game's record holds the completion marker and no uninstall mark: an install that stands.
bool install_record_complete(Env& env, std::int64_t game_id);

// An installation record that a process left in the middle of its install or of its uninstall.
enum class Unfinished { Install, Uninstall };
struct UnfinishedInstall {
    std::int64_t game_id = 0;
    std::filesystem::path path;
    Unfinished what = Unfinished::Install;
};
// Every readable record of the installs folder without the completion marker or with the
// uninstall mark.
std::vector<UnfinishedInstall> unfinished_installs(Env& env);

}  // namespace kestova
