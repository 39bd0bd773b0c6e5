#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/file_state.h"
#include "deploy/install_error.h"
#include "deploy/manifest_file.h"
#include "deploy/path_list.h"
#include "vault/layout.h"

namespace kestova {

class Env;

// Told the number of files done so far; called from several worker threads at once.
using DeployProgressFn = std::function<void(std::uint64_t done)>;

// One file of the backup and placement stages.
struct DeployItem {
    DeployItem() = default;
    DeployItem(std::string_view destination, const ManifestFile* file, std::uint64_t entry = 0)
        : destination(destination), file(file), entry(entry) {}

    // Its text in the deployment's list of destinations: a path per file is held once, however
    // many passes go over the items.
    std::string_view destination;
    const ManifestFile* file = nullptr;
    std::uint64_t entry = 0;  // index of its JournalEntry
};

struct OriginalBackup {
    std::filesystem::path backup_path;
    std::string original_sha256;
};

enum class PlaceNaming {
    Now,    // the placed file takes its name at once
    Later,  // it waits under its sibling name until the caller names it (name_replacement)
};

// Shared by every placement of one deployment.
struct PlaceContext {
    PlaceNaming naming = PlaceNaming::Now;
    std::int64_t package_id = 0;
    std::filesystem::path blob_folder;  // package_dir(package_id) once for all; empty: per file
    const std::optional<std::string>* dictionary = nullptr;
    const DeployProgressFn* progress = nullptr;
    Env* env = nullptr;  // the file seam every placement writes through; set before the first
    std::atomic<std::uint64_t> done{0};
};

inline constexpr std::uint64_t kMaxDecodedSize = 536870912;

// Clears the Linux form of the read-only attribute (adds the owner write bit); failures ignored.
void make_writable(Env& env, const std::filesystem::path& path);

// True when the destination already holds the file's content.
bool verify_deployed_file(Env& env, const PathList& destinations, const FileStateCache& cache,
                          std::size_t index, const ManifestFile& file);

// The longest file name the game folders' file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// 16 hex digits of SHA-256 of the target path's text, "-", and its file name ("file" without one),
// the name cut short where the whole would not leave room for a numbered second copy.
std::string backup_file_name(const std::filesystem::path& target);

enum class BackupFlush {
    Now,    // the copy is flushed before the call answers
    Later,  // the caller flushes the backup folder's file system once for many copies
};

// Copies `target` into `backup_folder` and checks the copy; none when there is no original (a
// missing target or a folder); Io for a socket, FIFO or device. A symbolic link is backed up as the
// link itself (its digest is that of the link's text). A copy never replaces an earlier backup of
// the same name: the first backup of a target is kept.
Result<std::optional<OriginalBackup>, InstallError> back_up_file(
    Env& env, const std::filesystem::path& backup_folder, const std::filesystem::path& target,
    BackupFlush flush = BackupFlush::Now);

// The digest a backup or a target is compared by: of a link's text for a symbolic link, of
// the content for a regular file; none for anything else or when it cannot be read.
std::optional<std::string> entry_digest(Env& env, const std::filesystem::path& path);
// back_up_file, warning first when the file's existence differs from isOverwrite.
Result<std::optional<OriginalBackup>, InstallError> back_up_original(
    Env& env, const std::filesystem::path& backup_folder, const DeployItem& item,
    BackupFlush flush = BackupFlush::Now);

Result<std::string, InstallError> decompress_content(const ManifestFile& file, std::string stored,
                                                     const std::optional<std::string>& dictionary);

// ".rar", ".7z", ".tar.gz", ".tgz", ".tar" or none, for a lower-cased name.
std::optional<std::string_view> archive_suffix(std::string_view lower_name);

// Turns the blob into the game file; answers whether it is a zip archive. Reports one unit of
// progress whatever the result.
Result<bool, InstallError> place_file(PlaceContext& context, const DeployItem& item,
                                      BlobSource source = BlobSource::Store);

}  // namespace kestova
