// kestova-headless: the launcher's start-up, dispatcher and shutdown behind a scripted shell.
#include "base/process_exit.h"
#include "core/launcher_options.h"
#include "core/startup.h"
#include "headless_shell.h"
#include "util/console.h"

int main(int argc, char** argv) {
    using namespace kestova;
    auto options = launcher_options(argc, argv);
    HeadlessShell shell(std::vector<std::string>(argv, argv + argc));
    if (!options) {
        console_err("[fatal] " + options.error());
        shell.write_exit(2);
        flush_and_exit(2);
    }
    const int code = run_until_exit(shell, *options);
    shell.write_exit(code);
    flush_and_exit(code);
}
