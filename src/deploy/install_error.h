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

    static InstallError of(Kind kind) { return {kind, {}, {}, {}, {}}; }
    static InstallError from_io(IoError error) { return {Kind::Io, std::move(error), {}, {}, {}}; }
    static InstallError from_vault(VaultError error) {
        return {Kind::Vault, {}, std::move(error), {}, {}};
    }
    static InstallError from_journal(JournalError error) {
        return {Kind::Journal, {}, {}, std::move(error), {}};
    }
    static InstallError with_detail(Kind kind, std::string detail) {
        return {kind, {}, {}, {}, std::move(detail)};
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
