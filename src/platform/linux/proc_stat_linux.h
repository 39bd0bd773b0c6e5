#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/job.h"
#include "util/result.h"

// What /proc says about processes: state, parent, group, start time. Internal to the platform
// layer.
namespace kestova::platform::linux_detail {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
    std::string name;  // the kernel's name of the process (comm), at most 15 bytes
    // Clock ticks after boot; with the pid it names one process for the life of the system.
    std::uint64_t start_time = 0;
};

// Parses the text of /proc/<pid>/stat (the name in parentheses may hold any bytes).
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The stat of one process; none when it has gone or cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// The stats of every process in /proc.
Result<std::vector<ProcStat>, JobError> list_proc_stats();

// How many processes in `stats` descend from `root` and have not ended (zombies do not count).
// A process `spared` names is not counted, nor is any process that descends from it.
std::size_t living_descendants(const std::vector<ProcStat>& stats, pid_t root,
                               const std::function<bool(const ProcStat&)>& spared = {});

}  // namespace kestova::platform::linux_detail
