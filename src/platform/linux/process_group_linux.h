#pragma once

#include <sys/types.h>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/job.h"
#include "util/result.h"

// Process-group jobs: membership read from /proc, orphans reaped by the launcher as subreaper.
// Internal to the platform layer.
namespace kestova::platform::linux_detail {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
};

// Parses the text of /proc/<pid>/stat (the name in parentheses may hold any bytes).
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The stat of one process; none when it has gone or cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Makes the launcher the reaper of its orphaned descendants (once per process).
Status<JobError> become_subreaper();

// The stats of every process in /proc.
Result<std::vector<ProcStat>, JobError> list_proc_stats();

// Counts the living members of process group `pgid`. On the way it reaps every zombie member
// that is the launcher's own child, except `keep` (the main process, whose exit status the job
// reads itself).
Result<std::size_t, JobError> count_group_and_reap(pid_t pgid, pid_t keep);

}  // namespace kestova::platform::linux_detail
