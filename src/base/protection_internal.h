#pragma once

#include <string>
#include <string_view>

#include "base/protection.h"

namespace kestova::protection_internal {

// `protect` and `unprotect` with a label of the caller's choosing; tests use it to make a record
// under another label.
Result<std::string, StoreError> protect_with_label(Env& env, std::string_view plain,
                                                   std::string_view label);
Result<std::string, StoreError> unprotect_with_label(const Env& env, std::string_view wrapped,
                                                     std::string_view label);

}  // namespace kestova::protection_internal
