/*
 * Counts who is using the vault and lets a clearing start only while that count is zero. One mutex
 * guards the count and the clearing flag, so a use and a clearing cannot both be admitted. A use
 * waits for a running clearing, while a clearing that meets a use is refused.
 */
#include "vault/store_lock.h"

#include <condition_variable>
#include <cstddef>
#include <utility>

namespace kestova {

namespace {

struct VaultUsers {
    std::mutex mutex;
    std::condition_variable cleared;
    std::size_t users = 0;
    bool clearing = false;
};

VaultUsers& vault_users() {
    static VaultUsers instance;
    return instance;
}

}  // namespace

std::shared_mutex& StoreLock::mutex() {
    static std::shared_mutex instance;
    return instance;
}

VaultUse::VaultUse() {
    VaultUsers& state = vault_users();
    std::unique_lock lock(state.mutex);
    state.cleared.wait(lock, [&] { return !state.clearing; });
    ++state.users;
}

VaultUse::~VaultUse() {
    VaultUsers& state = vault_users();
    std::lock_guard lock(state.mutex);
    --state.users;
}

std::optional<VaultClearing> VaultClearing::try_begin() {
    VaultUsers& state = vault_users();
    std::lock_guard lock(state.mutex);
    if (state.users > 0 || state.clearing)
        return std::nullopt;
    state.clearing = true;
    return VaultClearing();
}

// The source gives up ownership, so its destructor leaves the clearing flag alone.
VaultClearing::VaultClearing(VaultClearing&& other) noexcept
    : owns_(std::exchange(other.owns_, false)) {}

VaultClearing::~VaultClearing() {
    if (!owns_)
        return;
    VaultUsers& state = vault_users();
    {
        std::lock_guard lock(state.mutex);
        state.clearing = false;
    }
    // Every waiting use may go on, so waking just one would leave the others blocked.
    state.cleared.notify_all();
}

}  // namespace kestova
