#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace kestova {

// Keeps pruning, verification and clearing away from the ".part" files of downloads: a run's
// ReceivedBlobs holds the shared side from before its first ".part" file is made until its blobs
// are named, and whoever deletes a ".part" file (or the whole vault) holds the exclusive side. A
// ".part" file seen under the exclusive side is therefore always the remains of a run that ended.
class StoreLock {
public:
    static std::shared_mutex& mutex();
};

using PartFileWriting = std::shared_lock<std::shared_mutex>;
using PartFileRemoval = std::unique_lock<std::shared_mutex>;

// An install or a verification relying on the vault's blobs from its start to its end, so the
// vault is not emptied under it. Waits while a clearing runs.
class VaultUse {
public:
    VaultUse();
    ~VaultUse();
    VaultUse(const VaultUse&) = delete;
    VaultUse& operator=(const VaultUse&) = delete;
};

// Held while the vault is emptied: taken only when no VaultUse is alive, and new ones wait
// until it ends. Refusing instead of waiting keeps the page from hanging behind a long install.
class VaultClearing {
public:
    static std::optional<VaultClearing> try_begin();
    VaultClearing(VaultClearing&& other) noexcept;
    VaultClearing& operator=(VaultClearing&&) = delete;
    ~VaultClearing();

private:
    VaultClearing() = default;
    bool owns_ = true;
};

}  // namespace kestova
