#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "contract/shell.h"
#include "util/json.h"
#include "util/result.h"

// The launcher's compiled description of itself for the window shell.
namespace kestova::shell {

inline constexpr const char* kAppScheme = "kestova";
inline constexpr const char* kAppOrigin = "kestova://app";

struct WindowDefinition {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Kestova";
    int width = 1200;
    int height = 800;
    // The size the page gives the window first when the launcher runs from its install folder
    // (its splash), centred.
    int installed_width = 1100;
    int installed_height = 700;
    int min_width = 1000;
    int min_height = 700;
    bool decorations = false;
    bool resizable = true;
};

struct WindowContext : AppContext {
    std::string product_name = "Kestova Launcher";
    std::string main_binary_name = "KestovaLauncher";
    std::string version;
    std::string identifier = "test.kestova.launcher";
    WindowDefinition window;
    std::string content_security_policy;
    // Shell commands the page may call, as "plugin:family|command".
    std::set<std::string, std::less<>> capability;
    OrderedJson updater;
};

// The content-security policy for a maker's web host such as "kestova.invalid".
std::string content_security_policy(std::string_view web_host);

// The resolved capability `default` of the window `main`.
std::set<std::string, std::less<>> default_capability();

// The URL opener's scope: http, https, mailto and tel only.
bool opener_allows(std::string_view url);

// Builds the context from the compiled settings and the asset table.
Result<std::shared_ptr<const AppContext>, ShellError> app_context();

}  // namespace kestova::shell
