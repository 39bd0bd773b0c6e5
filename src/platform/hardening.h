#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace kestova::platform {

// The system's error code of a failed hardening call.
struct HardeningError {
    std::uint32_t code = 0;
    std::string text() const;  // "code {code}"
};

// The three calls that keep the program from loading libraries out of the working folder or
// through injected extension points.
class DllHardening {
public:
    virtual ~DllHardening() = default;
    virtual Status<HardeningError> set_default_dll_directories() = 0;
    virtual Status<HardeningError> remove_working_folder_from_search() = 0;
    virtual Status<HardeningError> disable_extension_points() = 0;
};

// This system's calls. On Linux the loader never searches the working folder, so every call
// succeeds without doing anything.
DllHardening& system_dll_hardening();

// Makes all three calls, whatever the previous one did; each failure prints its "[hardening]"
// line to standard error and the caller goes on.
void harden_dll_search_path(DllHardening& calls);

}  // namespace kestova::platform
