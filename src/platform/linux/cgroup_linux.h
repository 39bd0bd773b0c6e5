#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/job.h"
#include "util/result.h"
#include "util/unique_fd.h"

// cgroup v2 groups for jobs. Internal to the platform layer.
namespace kestova::platform::linux_detail {

// The cgroup2 mount point named in a mountinfo text, or none.
std::optional<std::filesystem::path> cgroup2_mount_in(std::string_view mountinfo);
// The folder of the v2 group named by a /proc/<pid>/cgroup text ("0::<path>") under `mount`.
std::filesystem::path own_group_folder(const std::filesystem::path& mount,
                                       std::string_view proc_cgroup);

// One empty group made for a job; removed (when empty) by its owner.
class CgroupGroup {
public:
    // Makes a new group below the launcher's own v2 group; fails when there is no writable
    // cgroup2 mount or the group lacks cgroup.kill.
    static Result<CgroupGroup, JobError> create();

    CgroupGroup(CgroupGroup&&) noexcept = default;
    CgroupGroup& operator=(CgroupGroup&&) noexcept = default;
    ~CgroupGroup();

    int dir_fd() const { return dir_.get(); }
    const std::filesystem::path& folder() const { return folder_; }

    Result<std::size_t, JobError> count_processes() const;
    Result<bool, JobError> populated() const;
    // Waits until the group is empty, or `timeout_ms` passed (false).
    Result<bool, JobError> wait_empty(long long timeout_ms) const;
    Status<JobError> kill() const;
    // Removes the folder; fails while processes are in it.
    bool remove();

private:
    CgroupGroup() = default;
    std::filesystem::path folder_;
    UniqueFd dir_;
    UniqueFd events_;
};

}  // namespace kestova::platform::linux_detail
