#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/linux/proc_stat_linux.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"

namespace kestova::platform {
namespace {

namespace fs = std::filesystem;
using kestova::testing::pids_in;
using namespace std::chrono_literals;

bool running(int pid) {
    auto stat = linux_detail::read_proc_stat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

bool is_sleep(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
}

// A process started outside any job is ended with its whole tree: a child that forks on and a
// grandchild in a session of its own. Its unrelated neighbour lives on.
TEST(ProcessTree, KillTreeEndsEveryDescendantAndNothingElse) {
    testing::TempFolder folder;
    auto script = folder.path() / "tree.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "sh -c 'setsid sleep 300 & echo $! >> pids; exec sleep 300' &\n"
                             "echo $! >> pids\nexec sleep 300\n";
    fs::permissions(script, fs::perms::owner_all);
    JobSpec spec;
    spec.argv = {script.string()};
    spec.working_folder = folder.path();
    spec.output = Output::Null;
    auto tree = Process::start(spec);
    ASSERT_TRUE(tree.ok()) << tree.error().text();
    spec.argv = {"/bin/sleep", "300"};
    auto neighbour = Process::start(spec);
    ASSERT_TRUE(neighbour.ok());
    ASSERT_TRUE(testing::eventually([&] { return pids_in(folder.path() / "pids").size() == 2; }));
    auto pids = pids_in(folder.path() / "pids");
    // Every process of the tree has become its sleep: the grandchild has left for its session.
    ASSERT_TRUE(testing::eventually(
        [&] { return is_sleep(tree->pid()) && is_sleep(pids[0]) && is_sleep(pids[1]); }));

    tree->kill_tree();
    EXPECT_TRUE(tree->wait_for(60s));
    tree->wait();
    EXPECT_TRUE(testing::eventually([&] { return !running(pids[0]) && !running(pids[1]); }));
    EXPECT_FALSE(neighbour->wait_for(0ms)) << "not a descendant";
    ASSERT_TRUE(neighbour->kill());
    neighbour->wait();
}

}  // namespace
}  // namespace kestova::platform
