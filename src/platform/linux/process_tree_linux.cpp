#include "platform/linux/process_tree_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/linux/proc_stat_linux.h"
#include "platform/linux/wine_shared_linux.h"
#include "util/discard.h"
#include "util/unique_fd.h"

namespace kestova::platform::linux_detail {
namespace {

// A tree that keeps forking is stopped round by round; this bounds the rounds.
constexpr int kTreeRounds = 8;

struct Pinned {
    pid_t pid = 0;
    UniqueFd pidfd;
};

bool is_pinned(const std::vector<Pinned>& pinned, pid_t pid) {
    return std::any_of(pinned.begin(), pinned.end(),
                       [pid](const Pinned& p) { return p.pid == pid; });
}

// Pins the children of the root and of every pinned process that are not pinned yet; gives how
// many were added.
std::size_t pin_children(std::vector<Pinned>& pinned, int root_pidfd, pid_t root) {
    auto stats = list_proc_stats();
    if (!stats)
        return 0;
    std::size_t added = 0;
    for (std::size_t at = 0; at <= pinned.size(); ++at) {
        const pid_t parent = at == 0 ? root : pinned[at - 1].pid;
        const int parent_fd = at == 0 ? root_pidfd : pinned[at - 1].pidfd.get();
        for (const auto& stat : *stats) {
            // Wine's shared processes serve other programs too: they and theirs are spared.
            if (stat.ppid != parent || stat.pid == root || is_pinned(pinned, stat.pid) ||
                is_wine_shared_process(stat))
                continue;
            UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, stat.pid, 0)));
            if (!fd)
                continue;
            // The handle pins some process with this pid; it is the child only when its parent
            // link, read after pinning, still names the parent and the parent has not ended.
            auto again = read_proc_stat(stat.pid);
            if (!again || again->ppid != parent || has_ended(parent_fd))
                continue;
            pinned.push_back(Pinned{stat.pid, std::move(fd)});
            ++added;
        }
    }
    return added;
}

}  // namespace

bool has_ended(int pidfd) {
    pollfd watch{pidfd, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

bool send_signal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

void kill_tree(int root_pidfd, pid_t root, TreeRoot with_root) {
    if (root_pidfd < 0)
        return;
    std::vector<Pinned> pinned;
    // Stopped processes fork no more children, so a round that pins nothing new has them all.
    if (with_root == TreeRoot::Include)
        discard(send_signal(root_pidfd, SIGSTOP), "may have ended");
    for (int round = 0; round < kTreeRounds; ++round) {
        const std::size_t before = pinned.size();
        if (pin_children(pinned, root_pidfd, root) == 0)
            break;
        for (std::size_t at = before; at < pinned.size(); ++at)
            discard(send_signal(pinned[at].pidfd.get(), SIGSTOP), "may have ended");
    }
    if (with_root == TreeRoot::Include)
        discard(send_signal(root_pidfd, SIGKILL), "may have ended");
    for (const Pinned& p : pinned)
        discard(send_signal(p.pidfd.get(), SIGKILL), "may have ended");
}

}  // namespace kestova::platform::linux_detail
