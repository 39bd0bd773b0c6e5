#pragma once

#include "core/command_table.h"

namespace kestova {

// Every module's command bodies and core hooks, for the launcher and the headless driver. Each
// module adds its one registration call here when it lands.
void register_modules(CommandTable& table);

}  // namespace kestova
