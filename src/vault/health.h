#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {

class Env;

class DiagLog;

// The store's health record, health.json beside the vault.
struct HealthState {
    std::uint64_t last_full_verify = 0;  // Unix seconds; 0 = never
    bool needs_verify = false;
    std::uint64_t last_discarded = 0;

    bool operator==(const HealthState&) const = default;
};

// Verifications due after this many seconds without one.
inline constexpr std::uint64_t kVerifyInterval = 1209600;

Result<std::filesystem::path, IoError> health_path(Env& env);
HealthState load_health(Env& env);
Status<IoError> save_health(Env& env, const HealthState& record);
Status<IoError> mark_needs_verify(Env& env);

// The record read leniently: anything that is not one JSON object reads as all zero values.
HealthState parse_health(std::string_view text);
std::string serialize_health(const HealthState& record);

// True exactly while a verification walk runs.
std::atomic<bool>& verify_in_progress();

// Rolls back leftover journals whose session is not in the set, one Persian line each.
using JournalRecovery = std::function<std::vector<std::string>(const std::set<std::string>&)>;

enum class VerifyMode { IfDue, Force };

// Rolls back leftover journals, then walks and repairs the vault when a verification is due; a
// repair is recorded in `log`. `now` is the current Unix time in seconds.
std::vector<std::string> verify_vault(Env& env, VerifyMode mode,
                                      const std::set<std::string>& live_sessions,
                                      const JournalRecovery& recover, std::uint64_t now,
                                      DiagLog& log);

}  // namespace kestova
