#pragma once

#include <filesystem>
#include <string>

#include "deploy/disk_room.h"
#include "deploy/install_error.h"
#include "deploy/journal.h"

namespace kestova {

class StageTrace;

// Expands a placed zip archive into the folder that holds it. Each file member is planned,
// backed up and written under the journal like a placed file, then the archive is deleted.
// A file that is no readable zip stays as an ordinary file (one console line, success). The
// expansion stops before a disk it writes to would keep less than kDiskReserve free. Members are
// written on several threads (in archive order when a target is named twice); a failure answered
// is that of the earliest member that failed. `rel_path` names the archive in messages only.
// Nothing is undone here: after a failure the caller rolls the journal back. Its stages are told
// to `stages`.
Status<InstallError> expand_zip(Journal& journal, const std::filesystem::path& backup_folder,
                                const std::filesystem::path& archive, const std::string& rel_path,
                                const StageTrace& stages);

}  // namespace kestova
