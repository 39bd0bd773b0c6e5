/*
 * Writes the launcher's PNG and SVG logos into the hicolor icon theme under a data folder,
 * stopping at the first failure, so the PNG may be in place without the SVG.
 */
#include "maint/launcher_icon.h"

#include <string>
#include <system_error>

#include "platform/env.h"

namespace kestova {

Status<IoError> install_launcher_icon(Env& env, const std::filesystem::path& data_home) {
    const std::filesystem::path theme = data_home / "icons" / "hicolor";
    const struct {
        const char* size_folder;
        const char* extension;
        std::string_view bytes;
    } icons[] = {
        {"256x256", ".png", launcher_icon_png()},
        {"scalable", ".svg", launcher_icon_svg()},
    };
    for (const auto& icon : icons) {
        const std::filesystem::path folder = theme / icon.size_folder / "apps";
        if (auto made = env.make_folders(folder, 0777); !made)
            return made;
        // The first round gives 256x256/apps/kestova-launcher.png; the base name must match the
        // desktop entries' Icon.
        auto written = env.write_file_atomic(folder / (std::string(kIconName) + icon.extension),
                                             icon.bytes, SiblingSuffix::Tmp, FileMode::Ordinary);
        if (!written)
            return written;
    }
    return {};
}

}  // namespace kestova
