#pragma once

#include <string_view>

namespace kestova {

// How the window shell grants a command of its own: through the window's capability, or always.
enum class WindowGrant { Capability, Always };

struct WindowCommandSpec {
    std::string_view name;
    WindowGrant grant;
};

}  // namespace kestova
