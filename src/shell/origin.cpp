/*
 * Cuts the origin off the front of a URI as a view into the caller's text, and compares it byte
 * for byte.
 */
#include "shell/origin.h"

namespace kestova::shell {

std::string_view origin_of(std::string_view uri) {
    const auto sep = uri.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return {};
    const auto end = uri.find_first_of("/?#", sep + 3);
    const auto origin = uri.substr(0, end);
    return origin.size() == sep + 3 ? std::string_view{} : origin;
}

bool same_origin(std::string_view uri, std::string_view origin) {
    return !origin.empty() && origin_of(uri) == origin;
}

}  // namespace kestova::shell
