#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestova {

// Test seams of development builds, set once from the command line before start-up and only
// read afterwards. A release build never sets them.
struct DevSeams {
    // Runs install scripts instead of the platform's interpreter.
    std::optional<std::filesystem::path> script_interpreter;
    // Ends an install script after this long.
    std::optional<std::chrono::seconds> script_time_limit;
    // The deployment engine's file operations fail after this many writes.
    std::optional<std::uint64_t> fault_after_writes;
    // Stands in for the HTTP client's 60-second limits (connect, total, body stall window).
    std::optional<std::chrono::milliseconds> network_time_limit;
    // The update check address and the key updates are verified with.
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
};

inline DevSeams& dev_seams() {
    static DevSeams seams;
    return seams;
}

}  // namespace kestova
