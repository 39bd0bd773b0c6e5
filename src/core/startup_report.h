#pragma once

#include <cstdint>

#include "contract/app_state.h"
#include "contract/command_table.h"
#include "contract/core_hooks.h"
#include "contract/module_context.h"
#include "util/json.h"

namespace kestova {

inline constexpr std::uint64_t kHealthCheckPeriodSeconds = 1209600;  // fourteen days

// Due when there were recovery lines, a verification was asked for, the store was never
// verified, or more than the period has passed since the last verification.
bool health_check_due(bool has_recovery_lines, const StoreHealth& health, std::uint64_t now);

// {"recovery": [...], "pending_journals": n, "health_check_due": b}, keys in that order.
OrderedJson startup_report(const ModuleContext& context, std::uint64_t now);

// Registers the bodies the core answers itself.
void register_core_commands(CommandTable& table);

}  // namespace kestova
