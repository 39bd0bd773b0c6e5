#include "maint/self_install.h"

#include "base/data_root.h"
#include "maint/install_location.h"
#include "maint/shortcuts.h"
#include "platform/executable_file.h"

namespace kestova {

bool is_installed() {
    const auto& running = running_program();
    const std::optional<std::filesystem::path> folder = launcher_install_folder();
    return running && folder && lies_in_folder(*running, *folder);
}

Result<std::filesystem::path, SelfInstallError> install_self() {
    using Step = SelfInstallError::Step;
    const auto& running = running_program();
    if (!running)
        return fail(SelfInstallError{Step::FindRunningProgram, running.error()});
    const std::optional<std::filesystem::path> folder = launcher_install_folder();
    const std::optional<std::filesystem::path> program = installed_program();
    if (!folder || !program)
        return fail(SelfInstallError{Step::FindDataRoot, {}});
    if (auto made = create_private_folder(*folder); !made)
        return fail(SelfInstallError{Step::MakeFolder, made.error()});
    if (auto copied = platform::copy_program_file(*running, *program); !copied)
        return fail(SelfInstallError{Step::CopyProgram, copied.error()});
    write_shortcuts(*program, *folder);
    return *program;
}

}  // namespace kestova
