#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/env.h"

namespace kestova::testing {

// For each k below `runs`: `prepare()`, then `run(k)` stopped by `files` after k file operations,
// then `check(k)` with `files` open again. With FaultAction::Exit, `run` goes in a child process,
// which must end with the Env's exit code, as a crash would.
inline void stop_at_every_step(Env& files, std::uint64_t runs, fileops::FaultAction action,
                               const std::function<void()>& prepare,
                               const std::function<void(std::uint64_t k)>& run,
                               const std::function<void(std::uint64_t k)>& check) {
    for (std::uint64_t k = 0; k < runs; ++k) {
        prepare();
        if (action == fileops::FaultAction::Exit) {
            const pid_t child = ::fork();
            if (child == 0) {
                files.set_fault_after_writes(k, action);
                run(k);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_EQ(WEXITSTATUS(status), fileops::kFaultExitCode) << "step " << k;
        } else {
            files.set_fault_after_writes(k, action);
            run(k);
            files.clear_fault();
        }
        check(k);
    }
}

}  // namespace kestova::testing
