/*
 * Makes three loader-hardening calls in a fixed order and reports each failure on standard error,
 * so a failed call does not keep the later ones from running.
 */
#include "platform/hardening.h"

#include <cstdio>

namespace kestova::platform {

std::string HardeningError::text() const {
    return "code " + std::to_string(code);
}

namespace {

void report(const Status<HardeningError>& result, const char* before, const char* after) {
    if (result)
        return;
    // `after` brings its own leading blank and may be empty, so code 5 can end the line as "(code
    // 5)" alone.
    std::string line = std::string("[hardening] ") + before + " (code " +
                       std::to_string(result.error().code) + ")" + after + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

void harden_dll_search_path(DllHardening& calls) {
    report(calls.set_default_dll_directories(), "SetDefaultDllDirectories failed",
           " \u2014 continuing with the default DLL search order");
    report(calls.remove_working_folder_from_search(), "SetDllDirectoryW failed",
           " \u2014 the working directory stays on the DLL search path");
    report(calls.disable_extension_points(), "extension-point mitigation unavailable", "");
}

}  // namespace kestova::platform
