#pragma once

#include <string_view>

namespace kestova::shell {

// True when `uri` lies under `origin` ("kestova://app"): the same scheme, host and port.
bool same_origin(std::string_view uri, std::string_view origin);

// "scheme://host[:port]" of an absolute URI, or empty when it has none.
std::string_view origin_of(std::string_view uri);

}  // namespace kestova::shell
