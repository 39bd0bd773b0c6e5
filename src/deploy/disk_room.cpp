/*
 * Adds up the bytes still to be written per file system and refuses when one of them would drop
 * below the reserve. Folders are grouped by device number, because two needs that fit singly may
 * not fit together: 100 and 200 MiB plus the 128 MiB reserve exceed 400 MiB free.
 */
#include "deploy/disk_room.h"

#include <map>

#include "deploy/texts.h"
#include "platform/env.h"
#include "util/placeholder.h"

namespace kestova {
namespace {

// The wanted size is rounded up and the free size down: 129.5 wanted against 129.2 free reads as
// 130 and 129, not as two equal numbers.
std::string megabytes(std::uint64_t bytes, bool round_up) {
    constexpr std::uint64_t kMiB = 1 << 20;
    return std::to_string(bytes / kMiB + (round_up && bytes % kMiB != 0 ? 1 : 0));
}

}  // namespace

Status<InstallError> check_disk_room(Env& env, const std::vector<DiskNeed>& needs,
                                     const std::string& rel_path) {
    struct Disk {
        std::filesystem::path folder;  // the first folder asked about on it
        std::uint64_t free = 0;
        std::uint64_t needed = 0;
    };
    std::map<std::uint64_t, Disk> disks;
    for (const auto& need : needs) {
        auto space = env.file_system_space(need.folder);
        if (!space)
            continue;
        // An existing entry is left as it is, so the first folder names the disk and its free
        // figure is used throughout.
        auto found = disks.try_emplace(space->device, Disk{need.folder, space->free_bytes, 0});
        found.first->second.needed += need.bytes;
    }
    for (const auto& entry : disks) {
        const Disk& disk = entry.second;
        const std::uint64_t wanted = disk.needed + kDiskReserve;
        // The first comparison catches a sum that wrapped past 64 bits. A disk with nothing to be
        // written passes however full it is.
        if (disk.needed > 0 && (wanted < disk.needed || wanted > disk.free)) {
            return fail(InstallError::with_detail(
                InstallError::Kind::NoRoom,
                fill_placeholders(kNoRoomDetailText,
                                  {rel_path, megabytes(wanted, true), megabytes(disk.free, false),
                                   disk.folder.string()})));
        }
    }
    return {};
}

}  // namespace kestova
