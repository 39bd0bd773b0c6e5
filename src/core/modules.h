#pragma once

#include "contract/command_table.h"
#include "contract/module_context.h"
#include "core/lifecycle.h"

namespace kestova {

// Fills the command table with every module's bodies and the context's hooks with their work,
// for the launcher and the headless driver: one registration per module.
void register_modules(CommandTable& table, ModuleContext& context);

// The modules' work the setup hook and the shutdown call.
LifecycleSteps module_lifecycle_steps();

}  // namespace kestova
