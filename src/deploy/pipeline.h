#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "deploy/file_state.h"
#include "deploy/install_error.h"
#include "deploy/journal.h"
#include "deploy/manifest_file.h"
#include "deploy/path_list.h"
#include "deploy/steps.h"

namespace kestova {

class StageTrace;

struct DeployOutcome {
    PathList destinations;     // one per plan file, in plan order
    std::uint64_t placed = 0;  // plan files placed in this run
};

// A placed file that the place step reported as a zip archive.
struct PlacedArchive {
    std::filesystem::path destination;
    std::string rel_path;
};

// A deployment up to its first change in the game folders: every destination checked, the
// originals backed up and the journal's BackedUp record on the device.
struct PreparedDeployment {
    PreparedDeployment() = default;
    // Moved, never copied: the items' destinations are texts of `destinations`.
    PreparedDeployment(PreparedDeployment&&) = default;
    PreparedDeployment& operator=(PreparedDeployment&&) = default;
    PreparedDeployment(const PreparedDeployment&) = delete;
    PreparedDeployment& operator=(const PreparedDeployment&) = delete;

    PathList destinations;          // one per plan file, in plan order
    std::vector<DeployItem> items;  // the files to place, journaled
    std::filesystem::path backup_folder;
    std::optional<FileStateCache> cache;  // skip mode
    std::uint64_t done = 0;               // plan files found already right
    struct Folders;
    std::shared_ptr<Folders> folders;  // the destination folders, made by make_destination_folders
};

// The steps of deploy_package that change no game file and make no game folder: they need
// nothing of the package's blobs, so an install runs them while it downloads. `files` stays alive
// and unchanged until the deployment has ended.
Result<PreparedDeployment, InstallError> prepare_deployment(Journal& journal,
                                                            const std::vector<ManifestFile>& files,
                                                            const StageTrace& stages);
// The destination folders, each created, resolved and checked once. Those missing are named in
// the journal, on the device, before any is made: a rollback takes back each it leaves empty.
Status<InstallError> make_destination_folders(Journal& journal, PreparedDeployment& prepared);
// The game and mod folders that receive files.
std::vector<std::filesystem::path> destination_roots(const PreparedDeployment& prepared);

// Places a package's files into the journal's game and mod folders, backing up every file it
// replaces and recording each step in the journal. The caller keeps the journal (log open) for a
// rollback. Every destination is checked before any folder is created or byte written.
Result<DeployOutcome, InstallError> deploy_package(Journal& journal,
                                                   const std::vector<ManifestFile>& files,
                                                   const std::optional<std::string>& dictionary,
                                                   const DeployProgressFn& progress,
                                                   const StageTrace& stages);
// The same, reporting through the install flow's progress object.
Result<DeployOutcome, InstallError> deploy_package(Journal& journal,
                                                   const std::vector<ManifestFile>& files,
                                                   const std::optional<std::string>& dictionary,
                                                   const DeployProgress& progress,
                                                   const StageTrace& stages);

// True when `adding` more entries keep every index at or below kMaxJournalIndex.
bool journal_has_room(std::size_t existing, std::size_t adding);

}  // namespace kestova
