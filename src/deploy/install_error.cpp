/*
 * Turns a deployment failure into text for messages and into the errno behind it. The kind decides
 * which of the error's fields is read: the nested errors supply their own text and code, while
 * other kinds use a fixed phrase, in some cases with the detail added. text_with_cause joins both
 * results.
 */
#include "deploy/install_error.h"

#include "deploy/texts.h"
#include "util/placeholder.h"

namespace kestova {

std::string InstallError::text() const {
    switch (kind) {
        case Kind::Io:
            return "io error: " + io.text();
        case Kind::Vault:
            return "vault error: " + vault.text();
        case Kind::Journal:
            return "journal error: " + journal.text();
        case Kind::UnsafePath:
            return "unsafe destination path: " + detail;
        case Kind::HashMismatch:
            return "content hash mismatch for " + detail;
        case Kind::Decompress:
            return "decompression failed for " + detail;
        case Kind::ModFolderRequired:
            return "the mod folder is required for this game but is not configured";
        case Kind::StorageUnavailable:
            return "storage unavailable";
        case Kind::ArchiveTooLarge:
            return "archive " + detail + " is too large to expand";
        case Kind::NameClash:
            return fill_placeholders(kNameClashText, {detail});
        case Kind::NoRoom:
            return fill_placeholders(kNoRoomText, {detail});
    }
    return {};
}

int InstallError::os_code() const {
    // A nested error carries a meaningful code only when its own kind is Io. A corrupt journal,
    // for example, gives 0 even though its io field exists.
    switch (kind) {
        case Kind::Io:
            return io.code;
        case Kind::Vault:
            return vault.kind == VaultError::Kind::Io ? vault.io.code : 0;
        case Kind::Journal:
            return journal.kind == JournalError::Kind::Io ? journal.io.code : 0;
        default:
            return 0;
    }
}

std::string InstallError::text_with_cause() const {
    return with_persian_cause(os_code(), text());
}

}  // namespace kestova
