/*
 * Builds the start options in layers, each overwriting the one before: compiled defaults, then
 * environment, then flags.
 */
#include "core/launcher_options.h"

#include <cstdlib>

#include "core/dev_flags.h"
#include "core/modules.h"
#include "util/try.h"

namespace kestova {

Result<StartupOptions, DevFlagError> launcher_options(int argc, char** argv) {
    StartupOptions options = default_startup_options();
    options.argv.assign(argv, argv + argc);
    options.register_commands = register_modules;
    options.lifecycle_steps = module_lifecycle_steps();
    // Skips the program name, which options.argv keeps. With argc 0 the list is empty, and
    // stepping past its beginning would be invalid.
    const std::vector<std::string> args(options.argv.begin() + (argc > 0 ? 1 : 0),
                                        options.argv.end());
    apply_dev_environment(
        [](const char* name) -> std::optional<std::string> {
            // getenv gives null for an unset variable, and a std::string must not be built from
            // null.
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        options, options.seams);
    TRY(apply_dev_flags(args, options, options.seams));
    return options;
}

}  // namespace kestova
