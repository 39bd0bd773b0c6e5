#pragma once

#include "contract/command_table.h"

namespace kestova {

class Env;

// Fills the command table with every module's bodies and `core_hooks()` with their work, for
// the launcher and the headless driver: one registration per module. Faults the headless
// driver was told to make are set on `env`.
void register_modules(CommandTable& table, Env& env);

}  // namespace kestova
