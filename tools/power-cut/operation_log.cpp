/*
 * Records the file operations an Env reports and turns them into readable lines. The constructor
 * installs a callback that appends a copy of each operation to a list under a mutex, and finish()
 * takes the callback off and gives the list away. The naming functions work on the copied records
 * alone and need no live log.
 */
#include "operation_log.h"

#include <cstdio>

namespace kestova::power_cut {

using fileops::OperationKind;

OperationLog::OperationLog(Env& env) : env_(env) {
    // The callback holds `this`, so it has to be off before the log is destroyed; finish() or the
    // destructor sees to that.
    env_.set_operation_trace([this](const fileops::Operation& op) {
        std::lock_guard lock(mutex_);
        operations_.push_back(
            {op.kind, op.path, op.target, op.handle, op.offset, std::string(op.data), op.mode});
    });
}

OperationLog::~OperationLog() {
    // After finish() the trace is left alone, as another log may have set its own on the same Env.
    if (open_)
        env_.set_operation_trace({});
}

std::vector<LoggedOperation> OperationLog::finish() {
    env_.set_operation_trace({});
    open_ = false;
    // The callback takes the same lock, so the list is not moved while an entry is being appended.
    std::lock_guard lock(mutex_);
    return std::move(operations_);
}

const char* kind_name(OperationKind kind) {
    switch (kind) {
        case OperationKind::Create:
            return "create";
        case OperationKind::Open:
            return "open";
        case OperationKind::Truncate:
            return "truncate";
        case OperationKind::Write:
            return "write";
        case OperationKind::FlushFile:
            return "fdatasync";
        case OperationKind::FlushPath:
            return "fdatasync-path";
        case OperationKind::SyncFs:
            return "syncfs";
        case OperationKind::Rename:
            return "rename";
        case OperationKind::Remove:
            return "unlink";
        case OperationKind::RemoveFolder:
            return "rmdir";
        case OperationKind::MakeFolder:
            return "mkdir";
        case OperationKind::MakeLink:
            return "symlink";
        case OperationKind::SetMode:
            return "chmod";
        case OperationKind::HardLink:
            return "link";
    }
    // Reached only by a value outside the listed kinds; with no default case, a compiler can warn
    // about a kind added later.
    return "?";
}

std::string describe(const LoggedOperation& op, const std::filesystem::path& root) {
    auto shown = [&](const std::filesystem::path& path) {
        auto relative = path.lexically_relative(root);
        // No relative form exists between an absolute and a relative path, so such a path is shown
        // in full.
        return relative.empty() ? path.string() : relative.string();
    };
    std::string line = std::string(kind_name(op.kind)) + " " + shown(op.path);
    switch (op.kind) {
        case OperationKind::Rename:
        case OperationKind::HardLink:
            line += " -> " + shown(op.target);
            break;
        case OperationKind::MakeLink:
            // A link's target is text kept as given, so it is not made relative to the root.
            line += " -> " + op.target.string();
            break;
        case OperationKind::Write:
            // Ten bytes written at 4096 show as "@4096 +10".
            line += " @" + std::to_string(op.offset) + " +" + std::to_string(op.data.size());
            break;
        case OperationKind::Truncate:
            // For a truncation, `offset` carries the new length.
            line += " to " + std::to_string(op.offset);
            break;
        case OperationKind::SetMode:
        case OperationKind::Create:
        case OperationKind::MakeFolder: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(op.mode));
            line += std::string(" mode ") + mode;
            break;
        }
        default:
            break;
    }
    return line;
}

}  // namespace kestova::power_cut
