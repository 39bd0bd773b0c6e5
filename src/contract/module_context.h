#pragma once

#include <memory>
#include <string>

#include "base/dev_seams.h"
#include "contract/app_state.h"
#include "contract/core_hooks.h"

namespace kestova {

// The file seam every file operation of the run goes through.
class Env;

// The compiled settings the modules read, after a development build's flags.
struct ModuleSettings {
    std::string media_domain;
    // The update check address and the key updates are verified with.
    std::string update_endpoint;
    std::string update_public_key;
};

// What start-up builds once and hands to every registration and command body. Registrations
// fill the hooks; afterwards it is only read.
struct ModuleContext {
    DevSeams seams;
    ModuleSettings settings;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    CoreHooks hooks;
    Env* env = nullptr;
};

}  // namespace kestova
