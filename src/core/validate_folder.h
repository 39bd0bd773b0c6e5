#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace kestova {

class Env;

// Why a picked folder was refused.
struct FolderRefusal {
    enum class Kind { NoFolder, MarkerNotFound };
    Kind kind = Kind::NoFolder;
    std::string marker;  // MarkerNotFound: the marker as given, trimmed
};

// The Persian answer of the validate_folder command.
std::string refusal_text(const FolderRefusal& refusal);

// Checks a folder the user picked: it must exist, and when a marker is given, the marker (a
// relative path, "\" or "/" separating, letter case as the game folders' rule matches it) must
// exist inside it.
Status<FolderRefusal> validate_folder(const Env& env, const std::string& path,
                                      const std::optional<std::string>& marker);

}  // namespace kestova
