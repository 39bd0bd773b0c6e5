#pragma once

#include <string>

#include "deploy/journal.h"
#include "util/io_error.h"
#include "vault/layout.h"

namespace kestova {

// The failure of a deployment (and of mod activation).
struct InstallError {
    enum class Kind {
        Io,
        Vault,
        Journal,
        UnsafePath,
        HashMismatch,
        Decompress,
        ModFolderRequired,
        StorageUnavailable,
        ArchiveTooLarge,
        NameClash,
        NoRoom,
    };
    Kind kind = Kind::Io;
    IoError io;            // Io
    VaultError vault;      // Vault
    JournalError journal;  // Journal
    std::string detail;    // the other kinds: the text shown after the kind's own

    InstallError() = default;
    // A lower layer's failure is the deployment's, so that TRY passes it on as it is.
    InstallError(IoError error) : kind(Kind::Io), io(std::move(error)) {}
    InstallError(VaultError error) : kind(Kind::Vault), vault(std::move(error)) {}
    InstallError(JournalError error) : kind(Kind::Journal), journal(std::move(error)) {}

    static InstallError of(Kind kind) { return with_detail(kind, {}); }
    static InstallError from_io(IoError error) { return InstallError(std::move(error)); }
    static InstallError from_vault(VaultError error) { return InstallError(std::move(error)); }
    static InstallError from_journal(JournalError error) { return InstallError(std::move(error)); }
    static InstallError with_detail(Kind kind, std::string detail) {
        InstallError error;
        error.kind = kind;
        error.detail = std::move(detail);
        return error;
    }
    static InstallError unsafe_path(std::string detail) {
        return with_detail(Kind::UnsafePath, std::move(detail));
    }

    std::string text() const;
    // The errno behind the failure, however deep; 0 when there is none.
    int os_code() const;
    // text() led by the Persian words for its cause, when it has a common one.
    std::string text_with_cause() const;
};

}  // namespace kestova
