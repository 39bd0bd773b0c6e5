#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dev_seams.h"
#include "contract/command_table.h"
#include "contract/module_context.h"
#include "contract/shell.h"
#include "core/lifecycle.h"
#include "util/result.h"

namespace kestova {

class Env;
struct Diagnostics;

inline constexpr const char* kProductWord = "KestovaLauncher";
inline constexpr std::size_t kDeviceLabelMaxChars = 60;
inline constexpr const char* kFallbackDeviceLabel = "Unknown device";

using ContextResult = Result<std::shared_ptr<const AppContext>, ShellError>;
using ContextBuilder = std::function<ContextResult()>;

struct StartupOptions {
    // The compiled base URL unless a development build was given another.
    std::string base_url;
    // Trusted besides the system roots (development builds only).
    std::optional<std::string> extra_ca_file;
    // This process's arguments, for a restart.
    std::vector<std::string> argv;
    // A development build's test seams; the modules read them in their context.
    DevSeams seams;
    // Fills the command table with the modules' bodies (the core's own are registered first) and
    // the context's hooks with their work.
    std::function<void(CommandTable&, ModuleContext&)> register_commands;
    // What the setup hook and the shutdown call of the modules.
    LifecycleSteps lifecycle_steps;
    // Builds the compiled application context; empty: the core's default context.
    ContextBuilder build_context;
};

// The compiled settings, no modules.
StartupOptions default_startup_options();

// "KestovaLauncher/0.9.8".
std::string user_agent();

// The device label from COMPUTERNAME, HOSTNAME, USERNAME (first usable one); `lookup` reads
// one variable. Control characters are removed first, since the label goes into a header.
std::string device_label_from(const std::function<std::optional<std::string>(const char*)>& lookup);
std::string device_label();

// Runs `build` on a new thread with an 8 MiB stack and waits for it; aborts with "unable to
// create thread with 8MiB stack" when the thread cannot be made.
ContextResult build_context_on_large_stack(const ContextBuilder& build);

// The whole start: everything of `run` except ending the process. `env` is the Env the process
// built from its environment and put in place, `diagnostics` the run's log, events and stage
// trace. Returns the exit code: the shell's (0 after an
// ordinary shutdown), 1 when the API client cannot be initialised, 101 when the application
// context fails during creation.
int run_until_exit(Shell& shell, const StartupOptions& options, Env& env,
                   std::shared_ptr<Diagnostics> diagnostics);

// Start-up on the main thread, the shell's loop, then a flush and _exit with the code.
[[noreturn]] void run(Shell& shell, const StartupOptions& options, Env& env,
                      std::shared_ptr<Diagnostics> diagnostics);

}  // namespace kestova
