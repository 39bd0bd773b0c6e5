#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/io_error.h"
#include "util/result.h"
#include "vault/layout.h"

namespace kestova {

Result<std::uint64_t, IoError> dir_size(const std::filesystem::path& folder);
Result<std::uint64_t, VaultError> vault_size(Env& env);

struct VaultStats {
    std::uint64_t bytes = 0;
    std::uint64_t pending_journals = 0;
    bool verifying = false;
};

// `count_journals` gives the number of leftover journals (0 when they cannot be scanned).
VaultStats read_vault_stats(Env& env, const std::function<std::uint64_t()>& count_journals);

enum class GameActivity { NoneRunning, SomeRunning };

// Why the vault was not cleared.
struct ClearVaultError {
    enum class Kind { WhilePlaying, InUse, Store, Io };
    ClearVaultError(Kind kind = Kind::InUse) : kind(kind) {}
    ClearVaultError(VaultError store) : kind(Kind::Store), store(std::move(store)) {}
    ClearVaultError(IoError io) : kind(Kind::Io), io(std::move(io)) {}

    Kind kind;
    VaultError store;  // Store
    IoError io;        // Io
};

// The answer of the clear_vault command: Persian, or the system's words for a store failure.
std::string clear_vault_text(const ClearVaultError& error);

// Empties the vault (blobs, ".part" files, caches) and makes it again; answers the bytes it
// held.
Result<std::uint64_t, ClearVaultError> clear_vault(Env& env, GameActivity games);

}  // namespace kestova
