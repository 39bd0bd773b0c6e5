#pragma once

#include "base/dev_seams.h"
#include "install/install_flow.h"

namespace kestova {

class CommandTable;
struct ModuleContext;

// The install settings of this process: the platform's interpreter, or the development seams'.
InstallSettings install_settings_from_seams(const DevSeams& seams);

// install_patch, uninstall_patch, patch_status and installed_patches, and the install hooks of
// start-up.
void register_install_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
