#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/job.h"
#include "util/result.h"

// A delegated cgroup from the user's service manager. Internal to the platform layer.
namespace kestova::platform::linux_detail {

// The user's bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when it exists.
std::optional<std::string> user_bus_address();

// Asks the service manager on the user bus for the transient scope `unit` (Delegate=yes)
// holding `pid`, and waits until its start job has finished, at most `bound` in all. A
// refusal, a failed job, no bus or no answer in time is an error.
Status<JobError> start_delegated_scope(const std::string& unit, pid_t pid,
                                       std::chrono::milliseconds bound);

}  // namespace kestova::platform::linux_detail
