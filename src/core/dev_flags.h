#pragma once

#include <string>
#include <vector>

#include "base/dev_seams.h"
#include "core/startup.h"
#include "util/result.h"

namespace kestova {

// Reads the development flags of `args` (without the program name) into `options` and
// `seams`: --base-url URL, --ca-file PATH, --script-interpreter PATH, --script-time-limit
// SECONDS, --fault-after-writes N, --network-time-limit MS, --update-endpoint URL,
// --update-pubkey TEXT, each also as --flag=value. Other arguments are left alone. A release
// build reads none of them. The error names the flag whose value is unusable.
Status<std::string> apply_dev_flags(const std::vector<std::string>& args, StartupOptions& options,
                                    DevSeams& seams);

}  // namespace kestova
