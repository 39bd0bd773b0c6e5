#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dev_seams.h"
#include "core/startup.h"
#include "util/result.h"

namespace kestova {

// A development flag whose value is missing or unusable.
struct DevFlagError {
    enum class Kind { MissingValue, InvalidValue };
    Kind kind = Kind::MissingValue;
    std::string_view flag;  // one of the flags below
    std::string value;      // InvalidValue
};

// "missing value for --flag", "invalid value for --flag: value".
std::string dev_flag_error_text(const DevFlagError& error);

// Reads the development flags of `args` (without the program name) into `options` and
// `seams`: --base-url URL, --ca-file PATH, --script-interpreter PATH, --script-time-limit
// SECONDS, --fault-after-writes N, --network-time-limit MS, --update-endpoint URL,
// --update-pubkey TEXT, --job-backend cgroup|pgroup|none, --fake-elevation
// declined|failed:CODE|ok, --clock-offset SECONDS, --clock-rate K, --clock-step-file PATH,
// --startup-report-error TEXT, each also as --flag=value.
// Other arguments are left alone. A release build reads none of them.
// Development builds also take the base URL, the extra CA file, the update check address and the
// update key from KESTOVA_BASE_URL, KESTOVA_CA_FILE, KESTOVA_UPDATE_ENDPOINT and
// KESTOVA_UPDATE_PUBKEY (`lookup` reads one variable; an empty one counts as unset), so a copy
// started without arguments reaches the same server; apply_dev_flags afterwards lets a flag win.
void apply_dev_environment(const std::function<std::optional<std::string>(const char*)>& lookup,
                           StartupOptions& options, DevSeams& seams);

Status<DevFlagError> apply_dev_flags(const std::vector<std::string>& args, StartupOptions& options,
                                     DevSeams& seams);

}  // namespace kestova
