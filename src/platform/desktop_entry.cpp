/*
 * Turns an application entry into .desktop text and reads such text back. Writing escapes in two
 * layers whose order matters: exec_string quotes the command and doubles "%", then string_escaped
 * applies the key file's own escapes. Reading undoes them in reverse: parse_desktop_entry removes
 * the outer layer, and exec_command_line, called separately on the Exec value, the inner one.
 */
#include "platform/desktop_entry.h"

#include <cerrno>

#include "platform/env.h"
#include "util/try.h"
#include "util/utf8.h"

namespace kestova::platform {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

bool writable_value(std::string_view value) {
    for (char c : value) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass for
        // control characters without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return is_valid_utf8(value);
}

// The key file's own escapes: a backslash doubled, a leading blank as \s (a reader drops
// blanks after the "=").
std::string string_escaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\')
            out += "\\\\";
        else if (value[i] == ' ' && i == 0)
            out += "\\s";
        else
            out.push_back(value[i]);
    }
    return out;
}

// GLib's application info looks the program up with its "%%" still in it, so it refuses a
// program whose path holds "%"; /bin/sh takes such a path as an argument instead, where the
// "%%" is read as "%".
constexpr std::string_view kShellRunner = "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" ";

// The program as one double-quoted Exec argument, then the arguments, then "%%" for "%"; the key
// file's own escapes are not applied yet.
std::string exec_string(const DesktopEntryFields& fields) {
    const std::string program = fields.program.string();
    std::string command;
    // The runner is already escaped for Exec, so only the program is escaped below. The shell gets
    // the program as $0 and the arguments as "$@".
    if (program.find('%') != std::string::npos)
        command = kShellRunner;
    command += "\"";
    // "/opt/a$b" becomes "/opt/a\$b" here, and string_escaped later doubles that backslash in the
    // file.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            command.push_back('\\');
        command.push_back(c);
    }
    // Nothing separates the closing quote from the arguments, so they must bring their own leading
    // blank.
    command += "\"" + fields.arguments;
    std::string out;
    // This covers the arguments too: a "%u" in them is written "%%u" and reaches the program as
    // text, not as a field code.
    for (char c : command) {
        if (c == '%')
            out += "%%";
        else
            out.push_back(c);
    }
    return out;
}

std::string string_unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept, which also keeps the ++i
        // below in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                // An unknown escape keeps its backslash, so "\x" stays "\x".
                out.push_back('\\');
                out.push_back(value[i]);
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // "\r" goes too, so a file with CRLF line ends reads the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> desktop_entry_text(const DesktopEntryFields& fields) {
    // Held in a local because the list below keeps only a view of it.
    const std::string folder = fields.working_folder ? fields.working_folder->string() : "";
    for (std::string_view value :
         {std::string_view(fields.name), std::string_view(fields.arguments),
          std::string_view(fields.program.native()), std::string_view(folder),
          std::string_view(fields.icon), std::string_view(fields.window_class)}) {
        if (!writable_value(value))
            return std::nullopt;
    }
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + string_escaped(fields.name) + "\n";
    text += "Exec=" + string_escaped(exec_string(fields)) + "\n";
    if (fields.working_folder)
        text += "Path=" + string_escaped(folder) + "\n";
    if (!fields.icon.empty())
        text += "Icon=" + string_escaped(fields.icon) + "\n";
    if (!fields.window_class.empty())
        text += "StartupWMClass=" + string_escaped(fields.window_class) + "\n";
    text += "Terminal=false\n";
    return text;
}

Status<IoError> write_desktop_entry(Env& env, const std::filesystem::path& file,
                                    const DesktopEntryFields& fields) {
    const std::optional<std::string> text = desktop_entry_text(fields);
    if (!text)
        return fail(IoError::from_errno(EINVAL, "desktop entry value"));
    // "a.desktop" goes through "a.tmp" beside it. The defaults left out flush it before the rename
    // and remove the sibling on failure.
    return env.write_file_atomic(file, *text, SiblingSuffix::Tmp, FileMode::Ordinary);
}

std::optional<std::map<std::string, std::string>> parse_desktop_entry(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool in_main_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line =
            trim_blanks(text.substr(0, end == std::string_view::npos ? text.size() : end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any second header ends the reading, even a repeated [Desktop Entry].
            if (in_main_group)
                break;  // only the first group counts
            if (line != "[" + std::string(kMainGroup) + "]")
                return std::nullopt;
            in_main_group = true;
            continue;
        }
        if (!in_main_group)
            return std::nullopt;  // keys before any group
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Blanks are trimmed before unescaping, so a leading blank written as \s survives. A
        // repeated key takes its last value, and a key such as "Name[de]" stays separate from
        // "Name".
        keys[std::string(trim_blanks(line.substr(0, equals)))] =
            string_unescaped(trim_blanks(line.substr(equals + 1)));
    }
    // Reached when the text is empty or holds only blank lines and comments.
    if (!in_main_group)
        return std::nullopt;
    return keys;
}

Result<std::optional<std::map<std::string, std::string>>, IoError> read_desktop_entry(
    const Env& env, const std::filesystem::path& file) {
    auto text = TRY(env.read_file(file));
    // Text that is no entry is a success holding none; only a failed read is an error.
    return parse_desktop_entry(text);
}

std::string exec_command_line(std::string_view exec_value) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < exec_value.size(); ++i) {
        const char c = exec_value[i];
        const bool has_next = i + 1 < exec_value.size();
        // Tested first, so "%%" is undone inside and outside quotes; a single "%" is copied as it
        // stands.
        if (c == '%' && has_next && exec_value[i + 1] == '%') {
            out.push_back('%');
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            out.push_back(c);
        } else if (quoted && c == '\\' && has_next &&
                   std::string_view("\"`$\\").find(exec_value[i + 1]) != std::string_view::npos) {
            // Taking the escaped character here keeps an escaped quote from toggling `quoted`.
            // Outside quotes a backslash is copied unchanged.
            out.push_back(exec_value[++i]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string exec_command(const DesktopEntryFields& fields) {
    // string_escaped is left out because parsing would undo it anyway. A program /opt/50%/app
    // gives: /bin/sh -c "exec "$0" "$@"" "/opt/50%/app".
    return exec_command_line(exec_string(fields));
}

}  // namespace kestova::platform
