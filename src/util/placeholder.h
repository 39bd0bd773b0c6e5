#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestova {

// `pattern` with its "{}"s replaced, left to right, by `values`: a "{}" past the last value
// stays as it is, and a "{}" inside a value is never replaced.
inline std::string fill_placeholders(std::string_view pattern,
                                     std::initializer_list<std::string_view> values) {
    std::string text;
    std::size_t from = 0;
    for (std::string_view value : values) {
        const std::size_t at = pattern.find("{}", from);
        if (at == std::string_view::npos)
            break;
        text.append(pattern.substr(from, at - from));
        text.append(value);
        from = at + 2;
    }
    text.append(pattern.substr(from));
    return text;
}

}  // namespace kestova
