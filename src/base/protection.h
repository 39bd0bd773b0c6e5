#pragma once

#include <string>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {

// Failure of a stored record.
struct StoreError {
    enum class Kind { Unavailable, ProtectFailed, UnprotectFailed, Io, Corrupt };
    Kind kind = Kind::Corrupt;
    IoError io;  // Kind::Io
    StoreError() = default;
    StoreError(Kind kind, IoError io) : kind(kind), io(std::move(io)) {}
    // A file operation's failure is the record's, so that TRY passes it on as it is.
    StoreError(IoError error) : kind(Kind::Io), io(std::move(error)) {}
    std::string text() const;  // describe_store_error
};

class Env;

// AES-256-GCM with the per-user key of Kestova/protection.key in `env`'s data folder; the build's
// protection label is the associated data. A record wrapped under another label or key, or changed
// by one byte, fails to unwrap.
Result<std::string, StoreError> protect(Env& env, std::string_view plain);
Result<std::string, StoreError> unprotect(const Env& env, std::string_view wrapped);

// The label bytes.
std::string store_entropy();

}  // namespace kestova
