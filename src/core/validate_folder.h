#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace kestova {

// Checks a folder the user picked: it must exist, and when a marker is given, the marker (a
// relative path, "\" or "/" separating, letter case as the game folders' rule matches it) must
// exist inside it. Fails with the Persian text for the page.
Status<std::string> validate_folder(const std::string& path,
                                    const std::optional<std::string>& marker);

}  // namespace kestova
