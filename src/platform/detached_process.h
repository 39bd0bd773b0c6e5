#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/job.h"
#include "util/result.h"

namespace kestova::platform {

// Starts `argv` (argv[0] an absolute path, never a shell string) in `working_folder` with the
// launcher's environment and standard streams, in no job. Nobody waits for it; it is reaped when
// it ends, so no zombie stays. Fails with the start's errno (a program that cannot be executed
// included).
Status<JobError> start_detached(const std::vector<std::string>& argv,
                                const std::filesystem::path& working_folder);

}  // namespace kestova::platform
