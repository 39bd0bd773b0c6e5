#pragma once

#include <sys/types.h>

#include "platform/job.h"
#include "util/result.h"
#include "util/unique_fd.h"

// Starting a job's main process with clone3. Internal to the platform layer.
namespace kestova::platform::linux_detail {

struct SpawnedProcess {
    pid_t pid = 0;
    UniqueFd pidfd;
    UniqueFd out;  // read ends, Output::Pipes only
    UniqueFd err;
};

struct SpawnFailure {
    JobError error;
    // clone3 itself refused: no process was made (a cgroup job may retry as a process group).
    bool clone_refused = false;
};

// Starts job_spec.argv in its own process group, inside the cgroup `cgroup_fd` when it is >= 0,
// with standard input on the null device. Exec failures in the child are reported as errors.
Result<SpawnedProcess, SpawnFailure> spawn_process(const JobSpec& job_spec, int cgroup_fd);

}  // namespace kestova::platform::linux_detail
