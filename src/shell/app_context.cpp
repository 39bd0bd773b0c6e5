/*
 * Assembles the settings the window works with: version, updater configuration, content security
 * policy and the set of granted commands. app_context() first checks that the index page exists,
 * then fills one object from the build constants and the helpers here, and hands it out as
 * read-only. opener_allows() stands apart from that path and judges a URL by its prefix alone.
 */
#include "shell/app_context.h"

#include <array>

#include "build_config.h"
#include "contract/commands.h"
#include "shell/asset_table.h"

namespace kestova::shell {

namespace {

// One plugin name with its commands. An initializer_list does not own its elements; this works
// because the table is static, so a Family built elsewhere must not outlive its braces.
struct Family {
    const char* name;
    std::initializer_list<const char*> commands;
};

// The window's capability beyond the declared commands granted through it: granted, yet no body
// answers them, so the shell refuses them as it refuses any other name.
const Family kBodilessGrants[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version"}},
    {"event", {"emit", "emit_to"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "list_channels", "permission_state", "register_action_types",
      "register_listener", "remove_active", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",
                "available_monitors",
                "current_monitor",
                "cursor_position",
                "get_all_windows",
                "inner_position",
                "inner_size",
                "is_always_on_top",
                "is_closable",
                "is_decorated",
                "is_enabled",
                "is_focused",
                "is_fullscreen",
                "is_maximizable",
                "is_minimizable",
                "is_minimized",
                "is_resizable",
                "is_visible",
                "monitor_from_point",
                "outer_position",
                "outer_size",
                "primary_monitor",
                "scale_factor",
                "scene_identifier",
                "theme",
                "title"}},
};

std::string host_of(std::string_view url) {
    auto start = url.find("://");
    std::string_view rest = start == std::string_view::npos ? url : url.substr(start + 3);
    return std::string(rest.substr(0, rest.find_first_of("/:?#")));
}

}  // namespace

std::string content_security_policy(std::string_view web_host) {
    const std::string host(web_host);
    const std::string web = " https://" + host + " https://*." + host;
    // The size must match the entries: a missing one would leave an empty string that is still
    // joined in, and an extra one does not compile. base-uri, form-action and frame-ancestors do
    // not fall back to default-src, so they have to be spelled out.
    const std::array<std::string, 11> directives = {
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob:" + web,
        "font-src 'self' data:",
        "media-src 'self' data: blob:" + web,
        // The shell's two IPC endpoints: its IPC scheme and its IPC address under the app scheme.
        std::string("connect-src 'self' ") + kAppScheme + "-ipc: " + kAppScheme + "://ipc",
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'none'",
        "frame-ancestors 'none'",
    };
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty())
            out += "; ";
        out += d;
    }
    return out;
}

// Merges two sources into one set: declared commands whose grant is Capability keep their names as
// they are, while the table's entries are built as "plugin:path|join". A name found in both is
// stored once. A new declared command needs no change here, since its grant decides.
std::set<std::string, std::less<>> default_capability() {
    std::set<std::string, std::less<>> out;
    for (const WindowCommandSpec& command : kWindowCommands) {
        if (command.grant == WindowGrant::Capability)
            out.emplace(command.name);
    }
    for (const Family& f : kBodilessGrants) {
        for (const char* c : f.commands) {
            out.insert(std::string("plugin:") + f.name + "|" + c);
        }
    }
    return out;
}

bool opener_allows(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
        if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme)
            return true;
    }
    return false;
}

Result<std::shared_ptr<const AppContext>, ShellError> app_context() {
    if (find_asset("/index.html") == nullptr) {
        return fail(ShellError{ShellError::Kind::NoIndexPage});
    }
    // Filled through a mutable pointer and converted to a pointer to const at the end, so holders
    // of the result share one object they cannot change through it.
    auto context = std::make_shared<WindowContext>();
    context->version = build::kVersion;
    context->updater_endpoint = build::kUpdateEndpoint;
    context->updater_public_key = build::kUpdatePublicKey;
    context->content_security_policy = content_security_policy(host_of(build::kSiteUrl));
    context->capability = default_capability();
    context->updater = OrderedJson::object();
    // The double-brace placeholders go out as literal text; nothing here fills them in. The query
    // is appended with "?", so the configured endpoint must not carry a query of its own. The
    // endpoint and key also sit in separate fields above, taken from the same constants, so both
    // places have to stay in step.
    context->updater["endpoints"] =
        OrderedJson::array({std::string(build::kUpdateEndpoint) +
                            "?currentVersion={{current_version}}&target={{target}}&arch={{arch}}"});
    context->updater["pubkey"] = build::kUpdatePublicKey;
    context->updater["windows"] = {{"installMode", "passive"}};
    return std::shared_ptr<const AppContext>(std::move(context));
}

}  // namespace kestova::shell
