#include "maint/shortcuts.h"

#include <system_error>

#include "maint/xdg_folders.h"

namespace kestova {

platform::DesktopEntrySpec launcher_entry(const std::filesystem::path& program,
                                          std::optional<std::filesystem::path> working_folder,
                                          std::string arguments) {
    platform::DesktopEntrySpec spec;
    spec.name = "Kestova Launcher";
    spec.program = program;
    spec.arguments = std::move(arguments);
    spec.working_folder = std::move(working_folder);
    return spec;
}

void write_shortcuts(const std::filesystem::path& program,
                     const std::filesystem::path& working_folder) {
    const platform::DesktopEntrySpec spec = launcher_entry(program, working_folder);
    if (std::optional<std::filesystem::path> data = xdg_data_home()) {
        const std::filesystem::path applications = *data / "applications";
        std::error_code error;
        std::filesystem::create_directories(applications, error);
        if (!error)
            (void)platform::write_desktop_entry(applications / kShortcutFileName, spec);
    }
    if (std::optional<std::filesystem::path> desktop = xdg_desktop_folder()) {
        std::error_code error;
        if (std::filesystem::is_directory(*desktop, error))
            (void)platform::write_desktop_entry(*desktop / kShortcutFileName, spec);
    }
}

}  // namespace kestova
