/*
 * Copies the running launcher into its per-user install folder and tells whether it already runs
 * from there. The install finds its source and target paths first, then makes the folder, copies
 * the program and writes the shortcuts. It stops at the first step that reports an error and names
 * that step.
 */
#include "maint/self_install.h"

#include "base/data_root.h"
#include "maint/install_location.h"
#include "maint/shortcuts.h"
#include "platform/env.h"
#include "platform/executable_file.h"

namespace kestova {

bool is_installed(const Env& env) {
    // An unknown program path or install folder counts as not installed.
    const auto& running = running_program();
    const std::optional<std::filesystem::path> folder = launcher_install_folder(env);
    return running && folder && lies_in_folder(*running, *folder);
}

Result<std::filesystem::path, SelfInstallError> install_self(Env& env) {
    using Step = SelfInstallError::Step;
    const auto& running = running_program();
    if (!running)
        return fail(SelfInstallError{Step::FindRunningProgram, running.error()});
    const std::optional<std::filesystem::path> folder = launcher_install_folder(env);
    const std::optional<std::filesystem::path> program = installed_program(env);
    if (!folder || !program)
        return fail(SelfInstallError{Step::FindDataRoot, {}});
    if (auto made = create_private_folder(env, *folder); !made)
        return fail(SelfInstallError{Step::MakeFolder, made.error()});
    if (auto copied = platform::copy_program_file(env, *running, *program); !copied)
        return fail(SelfInstallError{Step::CopyProgram, copied.error()});
    // Written last, so that no shortcut is made for a program whose copy failed.
    write_shortcuts(env, *program, *folder);
    return *program;
}

}  // namespace kestova
