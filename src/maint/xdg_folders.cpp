/*
 * Resolves per-user folders from the environment anew on each call: a variable holding an absolute
 * path wins, else a default below HOME. The desktop folder also needs user-dirs.dirs from the
 * config folder; it starts as the HOME default and gives way only to a line that reads.
 */
#include "maint/xdg_folders.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestova {

namespace {

std::optional<std::filesystem::path> home() {
    const char* value = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the defaults would turn into relative paths such as
    // ".config".
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> base_folder(const char* variable,
                                                 const std::filesystem::path& under_home) {
    const char* value = std::getenv(variable);
    // A relative value is passed over as if unset. With an absolute one HOME is not needed.
    if (value != nullptr && *value == '/')
        return std::filesystem::path(value);
    std::optional<std::filesystem::path> folder = home();
    if (!folder)
        return std::nullopt;
    return *folder / under_home;
}

// One value of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::optional<std::filesystem::path> user_dir_value(std::string_view value,
                                                    const std::filesystem::path& home_folder) {
    // The length is checked because a lone quote is both front and back, and size() - 2 would then
    // wrap.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
        std::string_view rest = value.substr(5);
        // "$HOME/Desk" leaves "/Desk" and passes; "$HOMES/Desk" leaves "S/Desk", another
        // variable's name, and is refused.
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        // The slash is dropped because joining an absolute path would replace home_folder instead
        // of extending it.
        return rest.empty() ? home_folder : home_folder / rest.substr(1);
    }
    if (value.starts_with("/"))
        return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_config_home() {
    return base_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> xdg_data_home() {
    return base_folder("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> xdg_desktop_folder(const Env& env) {
    const std::optional<std::filesystem::path> home_folder = home();
    if (!home_folder)
        return std::nullopt;
    std::optional<std::filesystem::path> desktop = *home_folder / "Desktop";
    const std::optional<std::filesystem::path> config = xdg_config_home();
    if (!config)
        return desktop;
    auto text = env.read_file(*config / "user-dirs.dirs");
    if (!text)
        return desktop;
    std::string_view rest = *text;
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.remove_suffix(1);
        // The last line that reads wins; one that does not leaves `desktop` as it was. A line
        // commented out with "#" does not match.
        if (line.starts_with(kKey)) {
            if (auto value = user_dir_value(line.substr(kKey.size()), *home_folder))
                desktop = *value;
        }
    }
    return desktop;
}

}  // namespace kestova
