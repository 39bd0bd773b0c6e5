/*
 * Starts a program that the launcher does not follow, and reports only whether the start worked.
 * The setup calls form a chain in `code`: each runs only while it is 0, so the first error stops
 * the rest and is returned after the last one. A detached thread then waits for the child, so that
 * it leaves no zombie while the launcher runs.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/detached_process.h"

extern char** environ;

namespace kestova::platform {

namespace {

// Owns a posix_spawn attribute or file-action object.
template <class T, int (*Destroy)(T*)>
struct SpawnObject {
    // Holds nothing usable until its init call succeeds; `ready` keeps the destructor from
    // destroying an object that was never set up.
    T value;
    bool ready = false;
    ~SpawnObject() {
        if (ready)
            Destroy(&value);
    }
};

}  // namespace

Status<JobError> start_detached(const std::vector<std::string>& argv,
                                const std::filesystem::path& working_folder) {
    if (argv.empty())
        return fail(JobError{"posix_spawn", ENOENT});
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> actions;
    SpawnObject<posix_spawnattr_t, posix_spawnattr_destroy> attributes;
    // The posix_spawn family returns its error number instead of setting errno, hence `code`
    // throughout.
    int code = posix_spawn_file_actions_init(&actions.value);
    actions.ready = code == 0;
    if (code == 0)
        code = posix_spawnattr_init(&attributes.value);
    attributes.ready = actions.ready && code == 0;
    // Only the standard streams are passed on; the launcher's own descriptors stay with it.
    if (code == 0)
        code = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    if (code == 0 && !working_folder.empty())
        code = posix_spawn_file_actions_addchdir_np(&actions.value, working_folder.c_str());
    // Signals the launcher ignores or blocks are not the program's business.
    sigset_t all, none;
    sigfillset(&all);
    // The dispositions of these two cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    if (code == 0)
        code = posix_spawnattr_setsigdefault(&attributes.value, &all);
    if (code == 0)
        code = posix_spawnattr_setsigmask(&attributes.value, &none);
    // Without these flags posix_spawn ignores the signal set and mask stored above.
    if (code == 0)
        code = posix_spawnattr_setflags(&attributes.value,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (code != 0)
        return fail(JobError{"posix_spawn setup", code});

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // args[0] is taken as a path; unlike posix_spawnp, this does not search PATH.
    code = ::posix_spawn(&pid, args[0], &actions.value, &attributes.value, args.data(), environ);
    if (code != 0)
        return fail(JobError{"posix_spawn", code});
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace kestova::platform
