/*
 * Lays the texts end to end in one buffer, with no separators, and notes where each ends; a text
 * is cut out again from two neighbouring ends.
 */
#include "deploy/path_list.h"

namespace kestova {

namespace {

std::string_view text_of(const std::string& text) {
    return text;
}

std::string_view text_of(const std::filesystem::path& path) {
    return path.native();
}

template <class Texts>
void pack(const Texts& texts, std::vector<char>& text, std::vector<std::size_t>& ends) {
    std::size_t total = 0;
    for (const auto& each : texts)
        total += text_of(each).size();
    text.reserve(total);
    ends.reserve(texts.size());
    for (const auto& each : texts) {
        std::string_view part = text_of(each);
        text.insert(text.end(), part.begin(), part.end());
        ends.push_back(text.size());
    }
}

}  // namespace

PathList::PathList(const std::vector<std::string>& texts) {
    pack(texts, text_, ends_);
}

PathList::PathList(const std::vector<std::filesystem::path>& paths) {
    pack(paths, text_, ends_);
}

std::string_view PathList::text(std::size_t i) const {
    // "a/b" and "c" are stored as "a/bc" with ends 3 and 4, so text 1 starts at 3 and is 1 long.
    // `i` must be below size().
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_.data() + from, ends_[i] - from);
}

bool operator==(const PathList& a, const PathList& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Compared as paths, not as texts, so "a//b" equals "a/b".
        if (a[i] != b[i])
            return false;
    }
    return true;
}

}  // namespace kestova
