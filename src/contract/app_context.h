#pragma once

#include <string>

namespace kestova {

// The compiled application context the shell runs with. The window shell may extend it.
struct AppContext {
    virtual ~AppContext() = default;
    std::string window_label = "main";
    std::string updater_endpoint;
    std::string updater_public_key;
};

}  // namespace kestova
