#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestova {

// A member name made relative to the member folder: Windows prefixes, roots and "." dropped,
// ".." resolved within the name. Never empty.
struct SafeMemberPath {
    std::vector<std::string> components;

    // The components joined with "\".
    std::string text() const;
    // The components as a relative path of this system.
    std::filesystem::path relative() const;
};

// Nothing for a name that holds a NUL, climbs above the member folder with "..", or names no
// file at all (such as "C:" or "/").
std::optional<SafeMemberPath> safe_member_path(std::string_view name);

}  // namespace kestova
