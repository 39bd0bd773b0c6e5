#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk_shell.h"

namespace kestova::shell {

// Development builds under test: the pickers and yes/no questions answer from files and reveal and
// desktop notifications are written to a log instead of reaching the desktop. Release builds never
// take these roads (their DevOptions are empty).

// With `pick_answers` set: the next line of that file, removed from it; an empty line or an
// empty file is a cancelled dialog (nullopt inside). Without it: nullopt, the real dialog runs.
std::optional<std::optional<std::string>> dev_pick_answer(const DevOptions& dev);

// With `ask_answers` set: the next yes/no question takes the next line of that file, removed
// from it; "yes" is a yes, anything else (an empty line, an empty file) a no. Without it: nullopt.
std::optional<bool> dev_ask_answer(const DevOptions& dev);

// With `shell_log` set: appends "KIND\tTEXT" to it and answers true.
bool dev_record(const DevOptions& dev, std::string_view kind, std::string_view text);

}  // namespace kestova::shell
