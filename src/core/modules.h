#pragma once

#include "contract/command_table.h"

namespace kestova {

// Fills the command table with every module's bodies and `core_hooks()` with their work, for
// the launcher and the headless driver: one registration per module.
void register_modules(CommandTable& table);

}  // namespace kestova
