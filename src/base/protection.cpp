/*
 * Encrypts byte strings with AES-256-GCM under a per-user key kept in a file in the data folder.
 * protect reads or makes the key, and seal writes magic, nonce, ciphertext and tag into one
 * string; unprotect checks that form, reads the key, and open_sealed reverses the steps. The label
 * is authenticated but not stored, so both directions must give the same one. Failures inside come
 * back as none or false, which the entry points turn into one error kind for each direction.
 */
#include "base/protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "base/data_root.h"
#include "base/protection_internal.h"
#include "build_config.h"
#include "platform/secret_file.h"

namespace kestova {

namespace {

// Wrapped form: magic and version, nonce, ciphertext, tag.
constexpr std::string_view kMagic = "KPR\x01";
constexpr std::size_t kKeySize = 32;
// The default nonce length of GCM in EVP, so no call sets it; another size would need one before
// the nonce is given.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyFileName = "protection.key";

enum class Direction { Protect, Unprotect };

// Holds the per-user key and wipes it when it goes.
class Key {
public:
    explicit Key(std::string bytes) : bytes_(std::move(bytes)) {}
    ~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    // Deleting the copies also rules out moves, so one object owns the bytes and callers build it
    // in place inside the optional.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }

private:
    std::string bytes_;
};

std::optional<std::string> random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<std::filesystem::path> key_path(const Env& env) {
    auto folder = data_folder(env);
    if (!folder)
        return std::nullopt;
    return *folder / kKeyFileName;
}

// Unprotecting never makes the key, as no record can be wrapped under a key that does not exist
// yet.
std::optional<Key> existing_key(const Env& env) {
    auto path = key_path(env);
    if (!path)
        return std::nullopt;
    auto key = platform::read_secret_file(*path, kKeySize);
    if (!key)
        return std::nullopt;
    return std::optional<Key>(std::in_place, std::move(*key));
}

// Protecting makes the key on first use.
std::optional<Key> key_made_on_first_use(Env& env) {
    auto path = key_path(env);
    if (!path)
        return std::nullopt;
    auto key = platform::read_secret_file(*path, kKeySize);
    // Only a missing file leads to a new key. Replacing one that merely failed to read would leave
    // earlier records impossible to open.
    if (!key && key.error().kind == platform::SecretFileError::Kind::Missing) {
        if (!create_private_folder(env, path->parent_path()))
            return std::nullopt;
        auto fresh = random_bytes(kKeySize);
        if (!fresh)
            return std::nullopt;
        key = platform::read_or_create_secret_file(env, *path, *fresh);
        // Wiped before the result is checked, so this copy goes on failure too. The key used is
        // the one the call returned, not `fresh`.
        OPENSSL_cleanse(fresh->data(), fresh->size());
    }
    if (!key)
        return std::nullopt;
    return std::optional<Key>(std::in_place, std::move(*key));
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// EVP counts in int; long inputs go through in pieces.
bool update_in_pieces(EVP_CIPHER_CTX* context, std::string_view input, unsigned char* output,
                      Direction direction) {
    // 2^30 fits in a 32-bit int, whose maximum is 2^31 - 1: 2.5 GiB goes through as 1, 1 and 0.5
    // GiB. Empty input makes no call and succeeds.
    constexpr std::size_t kPiece = 1u << 30;
    while (!input.empty()) {
        std::size_t piece = input.size() < kPiece ? input.size() : kPiece;
        int written = 0;
        int ok = direction == Direction::Protect
                     ? EVP_EncryptUpdate(context, output, &written, bytes_of(input),
                                         static_cast<int>(piece))
                     : EVP_DecryptUpdate(context, output, &written, bytes_of(input),
                                         static_cast<int>(piece));
        if (ok != 1)
            return false;
        output += written;
        input.remove_prefix(piece);
    }
    return true;
}

// A null output tells EVP that the input is additional authenticated data: it enters the tag but
// yields no ciphertext. GCM needs it before the payload, so this runs between the init and
// update_in_pieces.
bool add_label(EVP_CIPHER_CTX* context, std::string_view label, Direction direction) {
    if (label.size() > INT_MAX)
        return false;
    int ignored = 0;
    auto size = static_cast<int>(label.size());
    return direction == Direction::Protect
               ? EVP_EncryptUpdate(context, nullptr, &ignored, bytes_of(label), size) == 1
               : EVP_DecryptUpdate(context, nullptr, &ignored, bytes_of(label), size) == 1;
}

std::optional<std::string> seal(std::string_view plain, std::string_view label, const Key& key) {
    // Drawn anew for each call, as GCM loses its protection when a nonce repeats under the same
    // key.
    auto nonce = random_bytes(kNonceSize);
    if (!nonce)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                           bytes_of(*nonce)) != 1)
        return std::nullopt;
    if (!add_label(context.get(), label, Direction::Protect))
        return std::nullopt;

    // GCM ciphertext is as long as the plain text, so the size is known up front: 100 bytes give 4
    // + 12 + 100 + 16 = 132, with the ciphertext from offset 16 and the tag from 116.
    std::string wrapped(kMagic.size() + kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(wrapped.data());
    std::copy(kMagic.begin(), kMagic.end(), wrapped.begin());
    std::copy(nonce->begin(), nonce->end(), wrapped.begin() + kMagic.size());
    unsigned char* cipher = out + kMagic.size() + kNonceSize;
    if (!update_in_pieces(context.get(), plain, cipher, Direction::Protect))
        return std::nullopt;
    int final_size = 0;
    // Writes no bytes in GCM but completes the tag, which can be read only afterwards.
    if (EVP_EncryptFinal_ex(context.get(), cipher + plain.size(), &final_size) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) !=
        1)
        return std::nullopt;
    return wrapped;
}

// Needs input that passed looks_wrapped, as a shorter one would wrap the subtraction below. The
// shortest accepted, 32 bytes, has an empty ciphertext.
std::optional<std::string> open_sealed(std::string_view wrapped, std::string_view label,
                                       const Key& key) {
    std::string_view nonce = wrapped.substr(kMagic.size(), kNonceSize);
    std::string_view cipher = wrapped.substr(
        kMagic.size() + kNonceSize, wrapped.size() - kMagic.size() - kNonceSize - kTagSize);
    std::string tag(wrapped.substr(wrapped.size() - kTagSize));
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                           bytes_of(nonce)) != 1)
        return std::nullopt;
    if (!add_label(context.get(), label, Direction::Unprotect))
        return std::nullopt;
    std::string plain(cipher.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (!update_in_pieces(context.get(), cipher, out, Direction::Unprotect))
        return std::nullopt;
    // The expected tag must be in place before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return std::nullopt;
    int final_size = 0;
    // The text is already decrypted here but not yet authenticated. A wrong key or label, or a
    // changed byte in nonce, ciphertext or tag, fails the comparison, and the output is wiped
    // rather than returned.
    if (EVP_DecryptFinal_ex(context.get(), out + cipher.size(), &final_size) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

// Tests length and prefix alone; whether the record opens is settled by the tag.
bool looks_wrapped(std::string_view bytes) {
    return bytes.size() >= kMagic.size() + kNonceSize + kTagSize &&
           bytes.substr(0, kMagic.size()) == kMagic;
}

}  // namespace

std::string StoreError::text() const {
    switch (kind) {
        case Kind::Unavailable:
            return "secure storage is unavailable on this platform";
        case Kind::ProtectFailed:
            return "failed to protect data";
        case Kind::UnprotectFailed:
            return "failed to unprotect data";
        case Kind::Io:
            return "io error: " + io.text();
        case Kind::Corrupt:
            return "corrupt store";
    }
    return "corrupt store";
}

// The label enters each tag made through protect, so a changed value leaves records wrapped under
// the old one impossible to open.
std::string store_entropy() {
    return build::kProtectionLabel;
}

namespace protection_internal {

Result<std::string, StoreError> protect_with_label(Env& env, std::string_view plain,
                                                   std::string_view label) {
    auto key = key_made_on_first_use(env);
    if (!key)
        return fail(StoreError{StoreError::Kind::ProtectFailed, {}});
    auto wrapped = seal(plain, label, *key);
    if (!wrapped)
        return fail(StoreError{StoreError::Kind::ProtectFailed, {}});
    // Dereferencing gives an lvalue, which would be copied without the explicit move.
    return std::move(*wrapped);
}

Result<std::string, StoreError> unprotect_with_label(const Env& env, std::string_view wrapped,
                                                     std::string_view label) {
    // Checked before the key file is read, so bytes of another form cost no file access, and
    // open_sealed can rely on the length.
    if (!looks_wrapped(wrapped))
        return fail(StoreError{StoreError::Kind::UnprotectFailed, {}});
    auto key = existing_key(env);
    if (!key)
        return fail(StoreError{StoreError::Kind::UnprotectFailed, {}});
    auto plain = open_sealed(wrapped, label, *key);
    if (!plain)
        return fail(StoreError{StoreError::Kind::UnprotectFailed, {}});
    return std::move(*plain);
}

}  // namespace protection_internal

Result<std::string, StoreError> protect(Env& env, std::string_view plain) {
    return protection_internal::protect_with_label(env, plain, store_entropy());
}

// Takes a const Env, as opening a record makes neither folder nor key; with no key yet the answer
// is UnprotectFailed.
Result<std::string, StoreError> unprotect(const Env& env, std::string_view wrapped) {
    return protection_internal::unprotect_with_label(env, wrapped, store_entropy());
}

}  // namespace kestova
