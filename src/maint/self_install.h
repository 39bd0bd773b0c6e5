#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

// Installing the running launcher into its per-user install folder.
namespace kestova {

// Whether the program runs from the install folder (or below it).
bool is_installed();

// Makes the install folder (0700), copies the running program into it as KestovaLauncher (0700)
// and writes the shortcuts. The installed program to start, or the error text.
Result<std::filesystem::path, std::string> install_self();

}  // namespace kestova
