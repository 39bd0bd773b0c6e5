#pragma once

#include "util/unique_fd.h"

// Children the launcher lets go of while they still run. Internal to the platform layer.
namespace kestova::platform::linux_detail {

// Reaps the child behind `pidfd` once it ends, on a thread of its own, so that no zombie of a
// process the launcher no longer follows is left behind.
void reap_when_ended(UniqueFd pidfd);

}  // namespace kestova::platform::linux_detail
