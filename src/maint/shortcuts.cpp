/*
 * Builds one desktop entry for the launcher and writes it to two places: the applications folder
 * under the data home and the desktop folder. Both files come from the same fields, so they start
 * the same program. The places are handled apart, and a missing folder or failed write in one does
 * not keep the other from being tried.
 */
#include "maint/shortcuts.h"

#include <system_error>

#include "maint/launcher_icon.h"
#include "maint/xdg_folders.h"
#include "platform/env.h"
#include "util/discard.h"

namespace kestova {

platform::DesktopEntryFields launcher_entry(const std::filesystem::path& program,
                                            std::optional<std::filesystem::path> working_folder,
                                            std::string arguments) {
    platform::DesktopEntryFields fields;
    fields.name = "Kestova Launcher";
    fields.program = program;
    fields.arguments = std::move(arguments);
    fields.working_folder = std::move(working_folder);
    fields.icon = kIconName;
    fields.window_class = kWindowClass;
    return fields;
}

void write_shortcuts(Env& env, const std::filesystem::path& program,
                     const std::filesystem::path& working_folder) {
    const platform::DesktopEntryFields fields = launcher_entry(program, working_folder);
    if (std::optional<std::filesystem::path> data = xdg_data_home()) {
        discard(install_launcher_icon(env, *data), "best effort");
        const std::filesystem::path applications = *data / "applications";
        if (env.make_folders(applications, 0777))
            discard(platform::write_desktop_entry(env, applications / kShortcutFileName, fields),
                    "best effort");
    }
    if (std::optional<std::filesystem::path> desktop = xdg_desktop_folder(env)) {
        // With the error code passed in, a failed lookup answers false instead of throwing, and
        // the desktop is passed over.
        std::error_code error;
        if (std::filesystem::is_directory(*desktop, error))
            discard(platform::write_desktop_entry(env, *desktop / kShortcutFileName, fields),
                    "best effort");
    }
}

}  // namespace kestova
