#pragma once

#include <filesystem>
#include <string>

#include "util/io_error.h"
#include "util/result.h"

// Installing the running launcher into its per-user install folder.
namespace kestova {

class Env;

// Whether the program runs from the install folder (or below it).
bool is_installed(const Env& env);

// Why the launcher could not install itself: the step that failed and its cause.
struct SelfInstallError {
    enum class Step { FindRunningProgram, FindDataRoot, MakeFolder, CopyProgram };
    Step step = Step::FindDataRoot;
    IoError cause;  // none for FindDataRoot
};

// Makes the install folder (0700), copies the running program into it as KestovaLauncher (0700)
// and writes the shortcuts. The installed program to start.
Result<std::filesystem::path, SelfInstallError> install_self(Env& env);

}  // namespace kestova
