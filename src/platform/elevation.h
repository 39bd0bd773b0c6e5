#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/process.h"
#include "util/result.h"

// Starting a program that asks for administrator rights: the system refuses the direct start
// and the program is started again through the system's elevation prompt, outside any job.
// Nothing on Linux refuses a start that way; development builds install a fake to reach it.
namespace kestova::platform {

struct ElevationError {
    enum class Kind { Declined, Failed };
    Kind kind = Kind::Failed;
    std::uint32_t code = 0;  // Failed: the system's error code, 0 when no process came back
};

class Elevation {
public:
    virtual ~Elevation() = default;
    // Whether the system refuses to start `exe` directly because it needs elevation.
    virtual bool required(const std::filesystem::path& exe) const = 0;
    virtual Result<Process, ElevationError> start_elevated(
        const std::filesystem::path& exe, const std::filesystem::path& working_dir) = 0;
};

// The system's own elevation.
std::unique_ptr<Elevation> system_elevation();

// A stand-in where every start needs elevation and the prompt answers as told: Declined,
// Failed with `code`, or (nullopt) an elevated start: the program runs outside any job.
std::unique_ptr<Elevation> fake_elevation(std::optional<ElevationError> answer);

}  // namespace kestova::platform
