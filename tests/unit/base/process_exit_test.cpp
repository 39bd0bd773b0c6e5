#include "base/process_exit.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace kestova {
namespace {

// Whether thread `tid` of this process sits in a read of standard input.
bool reading_standard_input(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number, fd;
    return syscall >> number >> fd && number == std::to_string(SYS_read) && fd == "0x0";
}

// The headless driver's input thread holds the lock of standard input while it waits in a read;
// the process must still end, its output flushed.
TEST(FlushAndExitTest, EndsWhileAThreadWaitsOnStandardInput) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        std::atomic<pid_t> reader_tid{0};
        std::thread reader([&] {
            reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
            std::string line;
            std::getline(std::cin, line);
        });
        while (reader_tid == 0 || !reading_standard_input(reader_tid))
            std::this_thread::yield();
        std::cout << "flushed";
        flush_and_exit(7);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The input stays open (input[1]) until the child has ended.
    // Its output closes when it ends.
    std::string out;
    bool ended = false;
    char buffer[64];
    pollfd ready{output[0], POLLIN, 0};
    while (!ended && ::poll(&ready, 1, 30'000) == 1) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        ended = n <= 0;
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(ended) << "the process did not end while its input stayed open";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(out, "flushed");
    ::close(input[1]);
    ::close(output[0]);
}

}  // namespace
}  // namespace kestova
