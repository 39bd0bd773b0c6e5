#include "maint/self_install.h"

#include "base/data_root.h"
#include "maint/install_location.h"
#include "maint/shortcuts.h"
#include "maint/texts.h"
#include "platform/executable_file.h"
#include "util/try.h"

namespace kestova {

bool is_installed() {
    const auto& running = running_program();
    const std::optional<std::filesystem::path> folder = launcher_install_folder();
    return running && folder && lies_in_folder(*running, *folder);
}

Result<std::filesystem::path, std::string> install_self() {
    const auto running = TRY(running_program(), text_of);
    const std::optional<std::filesystem::path> folder = launcher_install_folder();
    const std::optional<std::filesystem::path> program = installed_program();
    if (!folder || !program)
        return fail(std::string(kNoDataRootText));
    auto made = create_private_folder(*folder);
    if (!made)
        return fail(kInstallFolderFailedText +
                    with_persian_cause(made.error().code, made.error().text()));
    auto copied = platform::copy_program_file(running, *program);
    if (!copied)
        return fail(kCopyFailedText +
                    with_persian_cause(copied.error().code, copied.error().text()));
    write_shortcuts(*program, *folder);
    return *program;
}

}  // namespace kestova
