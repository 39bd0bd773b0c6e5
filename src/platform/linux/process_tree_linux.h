#pragma once

#include <sys/types.h>

// Ending a process tree found through the parent links of /proc. Internal to the platform layer.
namespace kestova::platform::linux_detail {

enum class TreeRoot { Include, Exclude };

// Whether the process behind `pidfd` has ended (without waiting).
bool has_ended(int pidfd);

// Sends `signal` through a pidfd; false with errno on failure.
bool send_signal(int pidfd, int signal);

// Kills every descendant of the process pinned by `root_pidfd` (and the root itself with
// TreeRoot::Include), except Wine's shared processes and what they started. Each descendant is
// pinned by its own pidfd and signalled only after its parent link was read again through the
// pinned pid while the parent had not ended; the tree is stopped round by round first, so it cannot
// fork past the walk.
void kill_tree(int root_pidfd, pid_t root, TreeRoot with_root);

}  // namespace kestova::platform::linux_detail
