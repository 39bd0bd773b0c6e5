/*
 * Turns start at sign-in on and off through a desktop entry in the user's autostart folder and
 * tells whether it is on. The file is the only state: nothing is cached between calls.
 * autostart_set writes the entry and autostart_status compares its Exec with a command built from
 * the same autostart_entry fields, so changing those fields makes entries written earlier read as
 * off.
 */
#include "maint/autostart.h"

#include <cerrno>
#include <system_error>

#include "maint/install_location.h"
#include "maint/shortcuts.h"
#include "maint/xdg_folders.h"
#include "platform/desktop_entry.h"
#include "platform/env.h"
#include "util/utf8.h"

namespace kestova {

namespace {

// The leading space parts the argument from the program's path before it.
constexpr const char* kMinimizedArgument = " --minimized";

// Only A to Z change. The bytes of other UTF-8 letters stay as they are, whatever the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// A missing key and an empty value both give an empty string, so callers cannot tell them apart.
std::string value_of(const std::map<std::string, std::string>& keys, const char* key) {
    auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

platform::DesktopEntryFields autostart_entry(const std::filesystem::path& program) {
    return launcher_entry(program, std::nullopt, kMinimizedArgument);
}

Failure<AutostartError> refused(AutostartError::Kind kind, int code = 0) {
    return fail(AutostartError{kind, code});
}

}  // namespace

std::string autostart_error_text(const AutostartError& error) {
    using Kind = AutostartError::Kind;
    switch (error.kind) {
        case Kind::NoDataRoot:
            return kNoDataRootText;
        case Kind::FolderUnavailable:
            return "Run key could not be opened";
        case Kind::RemoveFailed:
            return "registry delete failed (" + std::to_string(error.code) + ")";
        case Kind::WriteFailed:
            return "registry write failed (" + std::to_string(error.code) + ")";
    }
    return kNoDataRootText;
}

std::optional<std::string> autostart_command(const Env& env) {
    const std::optional<std::filesystem::path> program = installed_program(env);
    if (!program)
        return std::nullopt;
    return platform::exec_command(autostart_entry(*program));
}

std::optional<std::filesystem::path> autostart_entry_path() {
    const std::optional<std::filesystem::path> config = xdg_config_home();
    if (!config)
        return std::nullopt;
    return *config / "autostart" / kAutostartFileName;
}

bool autostart_status(const Env& env) {
    const std::optional<std::filesystem::path> file = autostart_entry_path();
    if (!file)
        return false;
    auto entry = platform::read_desktop_entry(env, *file);
    // Reading may fail, or succeed and find no entry; both count as off.
    if (!entry || !*entry)
        return false;
    const auto& keys = **entry;
    const std::string hidden = value_of(keys, "Hidden");
    // Under the autostart specification a hidden entry is treated as deleted, so the file can
    // exist while the feature is off.
    if (value_of(keys, "Type") != "Application" || hidden == "true" || hidden == "1")
        return false;
    const std::string exec = value_of(keys, "Exec");
    const std::optional<std::string> command = autostart_command(env);
    if (exec.empty() || !command)
        return false;
    return equal_ignoring_ascii_case(trim_unicode_whitespace(platform::exec_command_line(exec)),
                                     trim_unicode_whitespace(*command));
}

Result<bool, AutostartError> autostart_set(Env& env, bool enabled) {
    const std::optional<std::filesystem::path> file = autostart_entry_path();
    if (!enabled) {
        // Without a configuration folder there is no place for an entry, so turning it off has
        // already succeeded.
        if (!file)
            return false;
        auto removed = env.remove_file(*file);
        // The second attempt's result replaces the first, so a folder that cannot be removed is
        // reported with that call's code instead of EISDIR.
        if (!removed && removed.error().code == EISDIR)
            removed = env.remove_folder(*file);  // an empty folder goes too
        // A missing entry or folder is already off.
        const int code = removed ? 0 : removed.error().code;
        if (code != 0 && code != ENOENT && code != ENOTDIR)
            return refused(AutostartError::Kind::RemoveFailed, code);
        return false;
    }
    // Checked before the entry's path, so when both are unknown the answer is NoDataRoot.
    const std::optional<std::filesystem::path> program = installed_program(env);
    if (!program)
        return refused(AutostartError::Kind::NoDataRoot);
    if (!file)
        return refused(AutostartError::Kind::FolderUnavailable);
    const std::filesystem::path folder = file->parent_path();
    const bool made = env.make_folders(folder, 0777).ok();
    // Links are followed, so an autostart folder that is a link to a real folder is accepted,
    // while a plain file of that name is refused.
    const auto there = env.entry_status(folder, fileops::FollowLinks::Yes);
    if (!made || !there || there->type != fileops::EntryType::Folder)
        return refused(AutostartError::Kind::FolderUnavailable);
    // Written even when an entry exists already, which brings one with an outdated program path up
    // to date.
    auto written = platform::write_desktop_entry(env, *file, autostart_entry(*program));
    if (!written)
        return refused(AutostartError::Kind::WriteFailed, written.error().code);
    return true;
}

}  // namespace kestova
