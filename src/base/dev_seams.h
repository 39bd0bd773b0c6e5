#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestova {

// Test seams of development builds, read from the command line before start-up, which hands
// them to the modules in their context. A release build never sets them.
struct DevSeams {
    // Runs install scripts instead of the platform's interpreter.
    std::optional<std::filesystem::path> script_interpreter;
    // Ends an install script after this long.
    std::optional<std::chrono::seconds> script_time_limit;
    // The deployment engine's file operations fail after this many writes.
    std::optional<std::uint64_t> fault_after_writes;
    // Stands in for the HTTP client's 60-second limits (connect, total, body stall window).
    std::optional<std::chrono::milliseconds> network_time_limit;
    // How games are followed: "cgroup", "pgroup", or "none" (their job cannot be made).
    std::optional<std::string> job_backend;
    // Every game start needs elevation, and the prompt answers "declined", "failed:CODE" or "ok".
    std::optional<std::string> fake_elevation;
    // The play-time clock: system clock + offset + (rate - 1) x seconds since the process started.
    std::int64_t clock_offset_seconds = 0;
    double clock_rate = 1.0;
    // Whole seconds (signed) read from this file at every reading of the play clock's wall time
    // and added to it, so a test can step the wall clock while a game runs.
    std::optional<std::filesystem::path> clock_step_file;
    // The update check address and the key updates are verified with.
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
    // `startup_report` answers this error text, as when the data folder cannot be read.
    std::optional<std::string> startup_report_error;
    // Each custom-games command first opens this FIFO for reading, so it waits until a test
    // opens the other end.
    std::optional<std::filesystem::path> custom_games_gate;
};

}  // namespace kestova
