#pragma once

#include <string>

#include "core/dev_flags.h"
#include "core/startup.h"
#include "util/result.h"

namespace kestova {

// The options the launcher and the headless driver start with: the compiled settings, this
// process's arguments, every module's registrations (register_modules) and, in a development
// build, the development environment and flags (a flag wins), which also fill its seams.
Result<StartupOptions, DevFlagError> launcher_options(int argc, char** argv);

}  // namespace kestova
