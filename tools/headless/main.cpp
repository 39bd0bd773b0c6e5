// kestova-headless: the launcher's start-up, dispatcher and shutdown behind a scripted shell.
#include "base/data_root.h"
#include "base/diagnostics.h"
#include "base/process_exit.h"
#include "core/launcher_options.h"
#include "core/startup.h"
#include "headless_shell.h"
#include "platform/env.h"
#include "util/console.h"

int main(int argc, char** argv) {
    using namespace kestova;
    // Lives until the process ends: every file operation of the run goes through it.
    Env files(data_root_from_environment());
    auto options = launcher_options(argc, argv);
    HeadlessShell shell(std::vector<std::string>(argv, argv + argc));
    if (!options) {
        console_err("[fatal] " + dev_flag_error_text(options.error()));
        shell.write_exit(2);
        flush_and_exit(2);
    }
    const int code = run_until_exit(shell, *options, files, std::make_shared<Diagnostics>());
    shell.write_exit(code);
    flush_and_exit(code);
}
