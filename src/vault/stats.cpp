#include "vault/stats.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/data_root.h"
#include "platform/env.h"
#include "util/try.h"
#include "vault/health.h"
#include "vault/store_lock.h"
#include "vault/texts.h"

namespace kestova {

namespace fs = std::filesystem;

Result<std::uint64_t, IoError> dir_size(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return fail(IoError::from_errno(ec.value()));
    }
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return fail(IoError::from_errno(ec.value()));
        }
        std::error_code entry_ec;
        // Links are not followed: a link counts as what the listing reports for itself.
        if (it->is_symlink(entry_ec)) {
            continue;
        }
        if (it->is_directory(entry_ec)) {
            total += dir_size(it->path()).value_or(0);
            continue;
        }
        auto size = it->file_size(entry_ec);
        if (!entry_ec) {
            total += size;
        }
    }
    if (ec) {
        return fail(IoError::from_errno(ec.value()));
    }
    return total;
}

Result<std::uint64_t, VaultError> vault_size(Env& env) {
    auto vault = TRY(vault_dir(env));
    return dir_size(vault).value_or(0);
}

VaultStats read_vault_stats(Env& env, const std::function<std::uint64_t()>& count_journals) {
    VaultStats stats;
    stats.bytes = vault_size(env).value_or(0);
    stats.pending_journals = count_journals ? count_journals() : 0;
    stats.verifying = verify_in_progress().load();
    return stats;
}

std::string clear_vault_text(const ClearVaultError& error) {
    using Kind = ClearVaultError::Kind;
    switch (error.kind) {
        case Kind::WhilePlaying:
            return kClearWhilePlayingText;
        case Kind::InUse:
            return kVaultInUseText;
        case Kind::Store:
            return error.store.text();
        case Kind::Io:
            return error.io.text();
    }
    return kVaultInUseText;
}

Result<std::uint64_t, ClearVaultError> clear_vault(Env& env, GameActivity games) {
    if (games == GameActivity::SomeRunning) {
        return fail(ClearVaultError(ClearVaultError::Kind::WhilePlaying));
    }
    // An install or a verification relies on the blobs until it ends.
    std::optional<VaultClearing> clearing = VaultClearing::try_begin();
    if (!clearing) {
        return fail(ClearVaultError(ClearVaultError::Kind::InUse));
    }
    auto vault = TRY(vault_dir(env));
    // Waits for downloads that are writing their ".part" files, so none is deleted under them.
    PartFileRemoval exclusive(StoreLock::mutex());
    std::uint64_t freed = vault_size(env).value_or(0);
    if (auto removed = env.remove_tree(vault); !removed) {
        // ENOTEMPTY: something wrote into the vault while it was emptied, so the store is busy.
        if (removed.error().code == ENOTEMPTY) {
            return fail(ClearVaultError(ClearVaultError::Kind::InUse));
        }
        return fail(IoError::from_errno(removed.error().code));
    }
    TRY(create_private_folder(env, vault));
    return freed;
}

}  // namespace kestova
