#pragma once

#include <string>
#include <string_view>

#include "contract/responder.h"
#include "util/json.h"

namespace kestova {

// One named command from the page.
struct Invocation {
    std::string command;
    Json args = Json::object();
    Responder responder;
};

// The shell's own answer texts (both shells use them byte for byte).
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command);

}  // namespace kestova
