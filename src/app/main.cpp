// The launcher: the core's start-up over the GTK/WebKitGTK window shell.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_root.h"
#include "base/diagnostics.h"
#include "base/process_exit.h"
#include "build_config.h"
#include "core/launcher_options.h"
#include "core/startup.h"
#include "platform/env.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"
#include "shell/startup_trace.h"
#include "util/console.h"

namespace {

// "--dev-paint-probe" -> "KESTOVA_DEV_PAINT_PROBE".
std::string environment_name(std::string_view flag) {
    std::string name = "KESTOVA_";
    for (char c : flag.substr(2))
        name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// --dev-server URL, --dev-foreign-page URL, --dev-paint-probe SELECTOR, --dev-opener-log FILE,
// --dev-eval-after-paint SCRIPT, --dev-pick-answers FILE, --dev-ask-answers FILE,
// --dev-shell-log FILE; each one not given is read from the environment (KESTOVA_DEV_SERVER for
// --dev-server, and so on), so the copy the installer starts without arguments can be driven too.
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
    for (const auto& [name, target] : flags) {
        if (!target->empty())
            continue;
        if (const char* value = std::getenv(environment_name(name).c_str()))
            *target = value;
    }
    return dev;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestova;
    shell::prepare_web_process_environment();
    // Lives until the process ends: every file operation of the run goes through it.
    Env files(data_root_from_environment());
    // The run's diagnostics log, events to the page and stage trace, handed to start-up.
    auto diagnostics = std::make_shared<Diagnostics>();
    auto dev = shell_dev_flags(std::vector<std::string>(argv, argv + argc));
    if (!dev.paint_probe.empty())
        shell::start_startup_trace(diagnostics->stages);
    auto options = launcher_options(argc, argv);
    if (!options) {
        console_err("[fatal] " + dev_flag_error_text(options.error()));
        flush_and_exit(2);
    }
    options->build_context = shell::app_context;
    shell::GtkShell shell(files, options->argv, std::move(dev));
    run(shell, *options, files, std::move(diagnostics));
}
