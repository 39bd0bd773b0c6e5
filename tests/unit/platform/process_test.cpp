#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/linux/proc_stat_linux.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace kestova::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool running(int pid) {
    auto stat = linux_detail::read_proc_stat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

std::vector<int> pids_in(const fs::path& file) {
    std::ifstream in(file);
    std::vector<int> pids;
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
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
    for (int i = 0; i < 200 && pids_in(folder.path() / "pids").size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    auto pids = pids_in(folder.path() / "pids");
    ASSERT_EQ(pids.size(), 2u);
    std::this_thread::sleep_for(100ms);  // the children have exec'd their sleeps

    tree->kill_tree();
    EXPECT_TRUE(tree->wait_for(2s));
    tree->wait();
    for (int i = 0; i < 200 && (running(pids[0]) || running(pids[1])); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(pids[0]));
    EXPECT_FALSE(running(pids[1]));
    EXPECT_FALSE(neighbour->wait_for(0ms)) << "not a descendant";
    ASSERT_TRUE(neighbour->kill());
    neighbour->wait();
}

}  // namespace
}  // namespace kestova::platform
