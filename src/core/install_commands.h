#pragma once

#include "core/command_table.h"
#include "install/install_flow.h"

namespace kestova {

// The install settings of this process: the platform's interpreter, or the development seams'.
InstallSettings install_settings_from_seams();

// install_patch, uninstall_patch, patch_status and installed_patches.
void register_install_commands(CommandTable& table);

}  // namespace kestova
