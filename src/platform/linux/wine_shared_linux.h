#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

#include "platform/linux/proc_stat_linux.h"

// Wine shares some processes among every program of a prefix: its wineserver and the session's
// own programs (services, device drivers, plug and play, RPC, the desktop window). Whichever
// program happened to start them, they belong to no job: counting them would keep a game
// running while any other Wine program runs, and ending them would pull the server from under
// those programs. Internal to the platform layer.
namespace kestova::platform::linux_detail {

// By the kernel's name of a process and its command line (arguments ending in NUL bytes).
bool is_wine_shared(std::string_view name, std::string_view cmdline);

// The same for a running process; false once it is gone.
bool is_wine_shared_process(const ProcStat& stat);

// The processes of `stats` that are Wine's shared ones, or descend from one through processes
// of `stats`.
std::vector<pid_t> wine_shared_among(const std::vector<ProcStat>& stats);

}  // namespace kestova::platform::linux_detail
