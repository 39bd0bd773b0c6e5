#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {

class Env;

// Failure of a package-store operation.
struct VaultError {
    enum class Kind { Unavailable, Io, InvalidBlobName, IntegrityFailed };
    Kind kind = Kind::Unavailable;
    IoError io;        // Kind::Io
    std::string blob;  // Kind::IntegrityFailed
    std::string text() const;

    VaultError() = default;
    VaultError(Kind kind, IoError io, std::string blob)
        : kind(kind), io(std::move(io)), blob(std::move(blob)) {}
    // A file operation's failure is the store's, so that TRY passes it on as it is.
    VaultError(IoError error) : kind(Kind::Io), io(std::move(error)) {}

    static VaultError unavailable() { return {Kind::Unavailable, {}, {}}; }
    static VaultError from_io(IoError io) { return VaultError(std::move(io)); }
    static VaultError invalid_blob_name() { return {Kind::InvalidBlobName, {}, {}}; }
    static VaultError integrity_failed(std::string name) {
        return {Kind::IntegrityFailed, {}, std::move(name)};
    }
};

// Exactly 64 bytes of "0"-"9" / "a"-"f": one digest, one file name.
bool is_blob_name(std::string_view name);

// {data root}/Kestova/vault, created with its parents and made owner-only on every call.
Result<std::filesystem::path, VaultError> vault_dir(Env& env);
// vault/pkg-{id}, created when missing.
Result<std::filesystem::path, VaultError> package_dir(Env& env, std::int64_t package_id);
// vault/pkg-{id}/{name}; the name is checked before any folder is touched.
Result<std::filesystem::path, VaultError> blob_path(Env& env, std::int64_t package_id,
                                                    std::string_view name);
// `package_folder`/{name} for a folder package_dir already answered; the name checked. Loops
// over many blobs use it so that the folders are made and hardened once, not once per blob.
Result<std::filesystem::path, VaultError> blob_path_in(const std::filesystem::path& package_folder,
                                                       std::string_view name);
// How a blob came to be in the package folder, and so where its file is.
enum class BlobSource {
    Store,     // found under its name: its content is hashed before it is placed
    Received,  // this run hashed it against its name as it arrived; unflushed, it waits as
               // "{name}.part" until ReceivedBlobs names it
};
// `package_folder`/{name}.part, where a received blob waits for its name; for a checked name.
std::filesystem::path waiting_blob_path_in(const std::filesystem::path& package_folder,
                                           std::string_view name);
// The file that holds the blob, by how it came.
Result<std::filesystem::path, VaultError> blob_file_in(const std::filesystem::path& package_folder,
                                                       std::string_view name, BlobSource source);

// Deletes the blob's file; quiet on every failure.
void discard_blob(Env& env, std::int64_t package_id, std::string_view name);

}  // namespace kestova
