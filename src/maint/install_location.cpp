/*
 * Answers where the installed program belongs, which file this process runs from, and whether a
 * path lies in a folder. The running program's path sits in one slot for the whole process:
 * remember_running_program fills it without a lock, so that must happen before other threads read
 * it through running_program or restart_command.
 */
#include "maint/install_location.h"

#include <system_error>

#include "base/data_root.h"
#include "platform/executable_file.h"

namespace kestova {

namespace {

Result<std::filesystem::path, IoError>& running_program_slot() {
    static Result<std::filesystem::path, IoError> path =
        fail(IoError::from_errno(ENOENT, "not taken at start-up"));
    return path;
}

}  // namespace

std::optional<std::filesystem::path> launcher_install_folder(const Env& env) {
    return install_folder(env);
}

std::optional<std::filesystem::path> installed_program(const Env& env) {
    std::optional<std::filesystem::path> folder = launcher_install_folder(env);
    if (!folder)
        return std::nullopt;
    return *folder / kInstalledProgramName;
}

void remember_running_program() {
    running_program_slot() = platform::running_program_path();
}

const Result<std::filesystem::path, IoError>& running_program() {
    return running_program_slot();
}

std::vector<std::string> restart_command(std::vector<std::string> process_argv) {
    auto program = platform::running_program_now();
    if (!program)
        program = running_program();
    if (!program)
        return process_argv;
    // Makes room for front(), which is undefined on an empty vector; the result is then the
    // program alone.
    if (process_argv.empty())
        process_argv.emplace_back();
    process_argv.front() = program->string();
    return process_argv;
}

bool lies_in_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path canonical_file = std::filesystem::weakly_canonical(file, error);
    if (error)
        return false;
    const std::filesystem::path canonical_folder = std::filesystem::weakly_canonical(folder, error);
    if (error)
        return false;
    // Comparing whole components instead of a string prefix keeps /opt/app2/x out of /opt/app,
    // since "app2" differs from "app". The folder itself counts as inside.
    auto at = canonical_file.begin();
    for (const std::filesystem::path& component : canonical_folder) {
        if (component.empty())
            continue;  // a trailing separator
        while (at != canonical_file.end() && at->empty())
            ++at;
        if (at == canonical_file.end() || at->native() != component.native())
            return false;
        ++at;
    }
    return true;
}

}  // namespace kestova
