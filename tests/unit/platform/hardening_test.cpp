/*
 * Checks what harden_dll_search_path prints when its calls fail and when they succeed. The calls
 * go through the DllHardening interface, so a failing version can replace the system's, and the
 * captured stderr is compared whole, which also fixes the order of the lines.
 */
#include "platform/hardening.h"

#include <gtest/gtest.h>

namespace kestova::platform {
namespace {

// Each call fails with a different code, so a line that carried another call's error would show.
class FailingHardening final : public DllHardening {
public:
    Status<HardeningError> set_default_dll_directories() override {
        return fail(HardeningError{87});
    }
    Status<HardeningError> remove_working_folder_from_search() override {
        return fail(HardeningError{5});
    }
    Status<HardeningError> disable_extension_points() override { return fail(HardeningError{50}); }
};

TEST(DllHardening, EveryFailedCallPrintsItsLineAndTheNextCallStillRuns) {
    FailingHardening calls;
    ::testing::internal::CaptureStderr();
    harden_dll_search_path(calls);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[hardening] SetDefaultDllDirectories failed (code 87) \u2014 continuing with the "
              "default DLL search order\n"
              "[hardening] SetDllDirectoryW failed (code 5) \u2014 the working directory stays on "
              "the DLL search path\n"
              "[hardening] extension-point mitigation unavailable (code 50)\n");
}

TEST(DllHardening, TheSystemCallsSucceedSilently) {
    ::testing::internal::CaptureStderr();
    // An empty capture means that no call of the real implementation reported a failure.
    harden_dll_search_path(system_dll_hardening());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kestova::platform
