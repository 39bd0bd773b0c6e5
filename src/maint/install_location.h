#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/io_error.h"
#include "util/result.h"

// Where the launcher installs itself and where it runs from.
namespace kestova {

class Env;

// The installed program's file name (no extension: Linux programs carry none).
inline constexpr const char* kInstalledProgramName = "KestovaLauncher";

inline constexpr const char* kNoDataRootText = "Local AppData not found";

// {data root}/KestovaLauncher; none without a data root.
std::optional<std::filesystem::path> launcher_install_folder(const Env& env);

// {install folder}/KestovaLauncher; none without a data root.
std::optional<std::filesystem::path> installed_program(const Env& env);

// Takes the running program's path from the system; called once at start-up, before anything
// can replace the file.
void remember_running_program();

// The path remember_running_program took, or why there was none.
const Result<std::filesystem::path, IoError>& running_program();

// What a restart starts: `process_argv` with the running program file in place of its first
// word, so a launcher started by a bare name or through a link starts the same file again. The
// file is looked up at the moment of the restart (it may have been renamed since start-up),
// else the path taken at start-up; `process_argv` unchanged when neither is known.
std::vector<std::string> restart_command(std::vector<std::string> process_argv);

// Whether `file` lies in `folder` (or below it): both in canonical form, every component of the
// folder equal, letter case included, to the file's component at the same place.
bool lies_in_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace kestova
