#pragma once

#include <string>

namespace kestova {

enum class WindowEventKind { CloseRequested, Other };

// A window event handed to the listener. A close request is prevented by calling
// prevent_close(); otherwise the shell closes the window.
struct WindowEvent {
    std::string window = "main";
    WindowEventKind kind = WindowEventKind::Other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

}  // namespace kestova
