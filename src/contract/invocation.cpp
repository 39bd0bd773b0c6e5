/*
 * Builds the shell's error texts by plain concatenation: the names go in exactly as given, with no
 * escaping.
 */
#include "contract/invocation.h"

namespace kestova {

std::string command_not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string invalid_args_text(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

}  // namespace kestova
