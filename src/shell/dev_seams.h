#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk_shell.h"

namespace kestova::shell {

// Development builds under test: the pickers answer from a file and reveal and desktop
// notifications are written to a log instead of reaching the desktop. Release builds never
// take these roads (their DevOptions are empty).

// With `pick_answers` set: the next line of that file, removed from it; an empty line or an
// empty file is a cancelled dialog (nullopt inside). Without it: nullopt, the real dialog runs.
std::optional<std::optional<std::string>> dev_pick_answer(const DevOptions& dev);

// With `shell_log` set: appends "KIND\tTEXT" to it and answers true.
bool dev_record(const DevOptions& dev, std::string_view kind, std::string_view text);

}  // namespace kestova::shell
