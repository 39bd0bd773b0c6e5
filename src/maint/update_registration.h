#pragma once

#include "core/command_table.h"

namespace kestova {

// check_for_update and install_update.
void register_update_commands(CommandTable& table);

}  // namespace kestova
