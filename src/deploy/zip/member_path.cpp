/*
 * Turns a member name into a list of components below the member folder, or refuses it.
 * safe_member_path works out which prefix form the name has, cuts it with split, passes over the
 * prefix parts and then folds "." and ".." into a stack of components. text and relative rebuild a
 * path from that finished stack and do no checking of their own.
 */
#include "deploy/zip/member_path.h"

namespace kestova {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// Splits at separators; empty components (from doubled separators) are left out.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character, so the final component is pushed by the same code as
    // those before a separator.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            if (i > start) {
                parts.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SafeMemberPath::text() const {
    std::string joined;
    for (const std::string& component : components) {
        // split yields no empty component, so joined is empty here for the first one alone.
        if (!joined.empty()) {
            joined += '\\';
        }
        joined += component;
    }
    return joined;
}

std::filesystem::path SafeMemberPath::relative() const {
    std::filesystem::path path;
    for (const std::string& component : components) {
        path /= std::filesystem::path(component);
    }
    return path;
}

std::optional<SafeMemberPath> safe_member_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Both separators split every name, the verbatim form's too: the system that writes the
    // member here takes "/" as a separator whatever the name's prefix.
    const bool verbatim = name.starts_with("\\\\?\\");
    std::vector<std::string_view> parts;
    std::size_t prefix_parts = 0;
    if (verbatim || name.starts_with("\\\\.\\") || name.starts_with("//./")) {
        // \\?\C:\..., \\?\UNC\server\share\..., \\.\device\...
        parts = split(name.substr(4));
        // The one part to pass over is the drive or device: "\\?\C:\a\b" gives "C:", "a", "b" and
        // keeps "a", "b".
        prefix_parts = 1;
        if (verbatim && !parts.empty() && iequals(parts[0], "UNC")) {
            // "UNC", the server and the share.
            prefix_parts = 3;
        }
    } else if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        parts = split(name);  // \\server\share\...
        prefix_parts = 2;
    } else if (is_drive(name)) {
        parts = split(name.substr(2));  // C:\... and C:...
    } else {
        parts = split(name);  // a root is an empty first component, left out
    }

    SafeMemberPath result;
    // A name that ends within its prefix, such as "\\server", has fewer parts than prefix_parts;
    // the loop is then skipped and the empty result refused below.
    for (std::size_t i = prefix_parts < parts.size() ? prefix_parts : parts.size();
         i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // Prefix parts were not pushed, so ".." cannot climb into a share: "a/../b" gives "b",
            // while "a/../../b" is refused.
            if (result.components.empty()) {
                return std::nullopt;
            }
            result.components.pop_back();
            continue;
        }
        result.components.emplace_back(part);
    }
    if (result.components.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace kestova
