#pragma once

#include <string>
#include <string_view>

#include "contract/shell_error.h"
#include "util/result.h"

namespace kestova::shell {

struct Asset {
    std::string mime;
    std::string bytes;
};

// The decompressed file of the asset table at `path` ("/" means "/index.html").
Result<Asset, ShellError> load_asset(std::string_view path);

}  // namespace kestova::shell
