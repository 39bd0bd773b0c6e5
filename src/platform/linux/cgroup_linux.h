#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The launcher's own v2 group folder.
Result<std::filesystem::path, JobError> own_cgroup_folder();

// Whether the launcher may make groups in `folder` and move processes into them.
bool group_writable(const std::filesystem::path& folder);

// Where job groups go: the launcher's own v2 group when it is writable; else the scope the
// user's service manager delegates to the launcher, which the launcher then leaves for a leaf of
// its own (a group with processes in it may not hold groups with controllers). Decided once per
// process.
Result<std::filesystem::path, JobError> job_parent_folder();

// Moves the launcher (every thread) into the leaf "launcher" below `scope`.
Status<JobError> enter_leaf(const std::filesystem::path& scope);

// A job group's name tells a later launcher whose it was: the creating launcher's pid
// namespace, pid and start time (together one process for the life of the system), a serial,
// and whether its processes die with the job. An older launcher's name holds its pid and a
// serial only (pid_namespace 0, LeaveRunning: never killed).
struct JobGroupName {
    std::uint64_t pid_namespace = 0;
    pid_t pid = 0;
    std::uint64_t start_time = 0;
    std::uint64_t serial = 0;
    OnClose on_close = OnClose::KillAll;
};
std::string format_job_group_name(const JobGroupName& name);
std::optional<JobGroupName> parse_job_group_name(std::string_view text);

// This process as a job group's creator (serial 0).
JobGroupName own_job_group_name(OnClose on_close);

struct LeftGroups {
    std::size_t removed = 0;  // empty, or killed first
    std::size_t running = 0;  // processes left running on purpose: kept until they end
};

// Removes the job groups in `folder` that a launcher which has ended left behind: only groups
// this user made whose creator, named by pid namespace, pid and start time, no longer runs. A
// group of processes that die with their job is killed first; one of processes meant to outlive
// the launcher (games), or of an older launcher, is kept while anything runs in it.
LeftGroups remove_left_job_groups(const std::filesystem::path& folder);

// One empty group made for a job; removed (when empty) by its owner. Wine's shared processes
// that land in it are moved to the launcher's own group before it is counted, waited for or
// killed.
class CgroupGroup {
public:
    // Makes a new group in job_parent_folder(); fails when there is no writable cgroup2 mount
    // or the group lacks cgroup.kill.
    static Result<CgroupGroup, JobError> create(OnClose on_close);
    // Takes over a group that exists (removed with this owner, when empty).
    static Result<CgroupGroup, JobError> open(std::filesystem::path folder);

    CgroupGroup(CgroupGroup&&) noexcept = default;
    CgroupGroup& operator=(CgroupGroup&&) noexcept = default;
    ~CgroupGroup();

    int dir_fd() const { return dir_.get(); }
    const std::filesystem::path& folder() const { return folder_; }

    Result<std::vector<pid_t>, JobError> member_pids() const;
    Result<std::size_t, JobError> count_processes() const;
    Result<bool, JobError> populated() const;
    // Waits until the group is empty, or `timeout_ms` passed (false).
    Result<bool, JobError> wait_empty(long long timeout_ms) const;
    Status<JobError> kill() const;
    // Removes the folder and any groups below it; fails while processes are in them.
    bool remove();
    // Lets go of the group without removing it.
    void release();

private:
    CgroupGroup() = default;
    void let_go_of_wine_shared() const;

    std::filesystem::path folder_;
    UniqueFd dir_;
    UniqueFd events_;
};

}  // namespace kestova::platform::linux_detail
