#pragma once

#include "core/command_table.h"

namespace kestova {

// Fills the command table with every module's bodies and `core_hooks()` with their work, for
// the launcher and the headless driver. Each module adds its registration here when it lands.
void register_modules(CommandTable& table);

}  // namespace kestova
