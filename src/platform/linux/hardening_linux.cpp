/*
 * Implements the DLL hardening interface on Linux with calls that change nothing and report
 * success, through one object created on first use and shared by callers.
 */
#include "platform/hardening.h"

namespace kestova::platform {

namespace {

class LinuxDllHardening final : public DllHardening {
public:
    Status<HardeningError> set_default_dll_directories() override { return {}; }
    Status<HardeningError> remove_working_folder_from_search() override { return {}; }
    Status<HardeningError> disable_extension_points() override { return {}; }
};

}  // namespace

DllHardening& system_dll_hardening() {
    static LinuxDllHardening calls;
    return calls;
}

}  // namespace kestova::platform
