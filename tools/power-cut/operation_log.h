#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kestova::power_cut {

// One operation of the trace with its own copy of the bytes written.
struct LoggedOperation {
    fileops::OperationKind kind = fileops::OperationKind::Write;
    std::filesystem::path path;
    std::filesystem::path target;
    int handle = -1;
    std::uint64_t offset = 0;
    std::string data;
    mode_t mode = 0;
};

// Keeps every operation of an Env while it lives.
class OperationLog {
public:
    // Logs every operation of `env` until finish().
    explicit OperationLog(Env& env);
    ~OperationLog();
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    // Stops logging and hands over what was logged.
    std::vector<LoggedOperation> finish();

private:
    Env& env_;
    std::mutex mutex_;
    std::vector<LoggedOperation> operations_;
    bool open_ = true;
};

const char* kind_name(fileops::OperationKind kind);
// One line: the kind, the paths relative to `root`, and the offset and length of a write.
std::string describe(const LoggedOperation& op, const std::filesystem::path& root);

}  // namespace kestova::power_cut
