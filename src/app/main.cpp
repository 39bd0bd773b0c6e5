// The launcher: the core's start-up over the GTK/WebKitGTK window shell.
#include <string>
#include <vector>

#include "base/console.h"
#include "base/dev_seams.h"
#include "base/process_exit.h"
#include "build_config.h"
#include "core/dev_flags.h"
#include "core/modules.h"
#include "core/startup.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"

namespace {

// --dev-server URL, --dev-foreign-page URL, --dev-paint-probe SELECTOR, --dev-opener-log FILE,
// --dev-eval-after-paint SCRIPT, --dev-pick-answers FILE, --dev-ask-answers FILE,
// --dev-shell-log FILE.
kestova::shell::DevOptions shell_dev_flags(const std::vector<std::string>& args) {
    kestova::shell::DevOptions dev;
    if (!kestova::build::kDevelopment)
        return dev;
    const std::pair<const char*, std::string*> flags[] = {
        {"--dev-server", &dev.dev_server},
        {"--dev-foreign-page", &dev.foreign_page},
        {"--dev-paint-probe", &dev.paint_probe},
        {"--dev-opener-log", &dev.opener_log},
        {"--dev-eval-after-paint", &dev.eval_after_paint},
        {"--dev-pick-answers", &dev.pick_answers},
        {"--dev-ask-answers", &dev.ask_answers},
        {"--dev-shell-log", &dev.shell_log},
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (const auto& [name, target] : flags) {
            const std::string prefix = std::string(name) + "=";
            if (args[i] == name && i + 1 < args.size()) {
                *target = args[++i];
            } else if (args[i].rfind(prefix, 0) == 0) {
                *target = args[i].substr(prefix.size());
            }
        }
    }
    return dev;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestova;
    std::vector<std::string> process_argv(argv, argv + argc);
    StartupOptions options = default_startup_options();
    options.argv = process_argv;
    options.register_commands = register_modules;
    options.build_context = shell::app_context;

    auto flags =
        apply_dev_flags({process_argv.begin() + 1, process_argv.end()}, options, dev_seams());
    if (!flags) {
        console_err("[fatal] " + flags.error());
        flush_and_exit(2);
    }
    shell::GtkShell shell(process_argv, shell_dev_flags(process_argv));
    run(shell, options);
}
