#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestova {

// Paths kept as their texts in one buffer, about a path's length and 8 bytes each: a
// std::filesystem::path also keeps a list of its components, several times its text, and a
// package names thousands of files. Made whole, never changed after.
class PathList {
public:
    PathList() = default;
    explicit PathList(const std::vector<std::string>& texts);
    // A list of paths is one.
    PathList(const std::vector<std::filesystem::path>& paths);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Points into the list, and stays valid as long as it, moved or not.
    std::string_view text(std::size_t i) const;
    std::filesystem::path operator[](std::size_t i) const { return std::filesystem::path(text(i)); }

    // Path by path, as std::filesystem::path compares them.
    friend bool operator==(const PathList& a, const PathList& b);

private:
    std::vector<char> text_;  // a vector's buffer moves with it, so views into it stay valid
    std::vector<std::size_t> ends_;
};

}  // namespace kestova
