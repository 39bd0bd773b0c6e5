/*
 * Finds a program along a search path, and starts a job's main process with clone3. The plan is
 * prepared in the parent before the clone, and the child only runs it. The parent then closes the
 * child's ends and asks for the exec outcome, so a process is handed back, with its pidfd and
 * output ends, only once its exec has worked.
 */
#include "platform/linux/spawn_linux.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/linux/child_plan_linux.h"

namespace kestova::platform {

std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  const std::string& search_path) {
    if (name.empty())
        return std::nullopt;
    // A name with a slash is already a path: it is returned without a search and without a check
    // that it exists.
    if (name.find('/') != std::string::npos)
        return std::filesystem::path(name);
    std::size_t at = 0;
    // After the last entry the position is one past the size, which ends the loop: for "/a:/b" it
    // goes 0, 3, 6 with a size of 5.
    while (at <= search_path.size()) {
        std::size_t end = search_path.find(':', at);
        if (end == std::string::npos)
            end = search_path.size();
        std::string folder = search_path.substr(at, end - at);
        at = end + 1;
        if (folder.empty())
            continue;  // an empty entry would mean the current folder
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace kestova::platform

namespace kestova::platform::linux_detail {
namespace {

// The plan is only read here, which is why spawn_process may cast its const away to fit the void
// pointer.
void start_child(void* plan) {
    run_child(*static_cast<const ChildPlan*>(plan));
}

}  // namespace

Result<SpawnedProcess, SpawnFailure> spawn_process(const JobSpec& job_spec, int cgroup_fd) {
    auto setup = ChildSetup::prepare(job_spec);
    if (!setup)
        return fail(SpawnFailure{setup.error(), false});

    int pidfd = -1;
    CloneArgs args;
    args.flags = kClonePidfd | (cgroup_fd >= 0 ? kCloneIntoCgroup : 0);
    // The kernel stores the new pidfd through this address, so the variable must live until the
    // clone has returned.
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    args.cgroup = cgroup_fd >= 0 ? static_cast<std::uint64_t>(cgroup_fd) : 0;
    long pid = clone_child(args, start_child, const_cast<ChildPlan*>(&(*setup)->plan()));
    if (pid < 0)
        return fail(SpawnFailure{JobError{"clone3", errno}, true});

    SpawnedProcess spawned;
    spawned.pid = static_cast<pid_t>(pid);
    spawned.pidfd = UniqueFd(pidfd);
    // Also from this side, so the group exists whichever of the two runs first.
    ::setpgid(spawned.pid, spawned.pid);
    (*setup)->close_child_ends();
    // The child exists even though its exec failed. It is reaped here, because the caller gets an
    // error and no handle to do it with.
    if (auto exec = (*setup)->exec_outcome(); !exec) {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(spawned.pidfd.get()), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        return fail(SpawnFailure{exec.error(), false});
    }
    spawned.out = (*setup)->take_out();
    spawned.err = (*setup)->take_err();
    return spawned;
}

}  // namespace kestova::platform::linux_detail
