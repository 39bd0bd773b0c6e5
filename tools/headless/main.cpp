// kestova-headless: the launcher's start-up, dispatcher and shutdown behind a scripted shell.
#include <string>
#include <vector>

#include "base/console.h"
#include "base/dev_seams.h"
#include "core/dev_flags.h"
#include "core/lifecycle.h"
#include "core/modules.h"
#include "core/startup.h"
#include "headless_shell.h"

int main(int argc, char** argv) {
    using namespace kestova;
    std::vector<std::string> process_argv(argv, argv + argc);
    StartupOptions options = default_startup_options();
    options.argv = process_argv;
    options.register_commands = register_modules;

    HeadlessShell shell(process_argv);
    auto flags =
        apply_dev_flags({process_argv.begin() + 1, process_argv.end()}, options, dev_seams());
    if (!flags) {
        console_err("[fatal] " + flags.error());
        shell.write_exit(2);
        flush_and_exit(2);
    }
    const int code = run_until_exit(shell, options);
    shell.write_exit(code);
    flush_and_exit(code);
}
