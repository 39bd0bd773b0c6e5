#pragma once

#include <string>
#include <string_view>

namespace kestova {

// `pattern` with its first "{}" replaced by `value`; unchanged when it has none.
inline std::string fill_placeholder(std::string_view pattern, std::string_view value) {
    std::string text(pattern);
    if (auto at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

}  // namespace kestova
