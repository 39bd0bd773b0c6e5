/*
 * Computes SHA-256 through OpenSSL's EVP interface, either fed piece by piece or in one call. A
 * hash is built, updated in order and finished once. The EVP context sits behind a pointer, so the
 * header needs no OpenSSL types.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "util/encoding.h"

namespace kestova {

struct Sha256::Context {
    // Owned here; EVP_MD_CTX_free accepts null, so a failed allocation needs no special case.
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    // Out of memory or a broken crypto library: nothing sensible can go on.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        std::abort();
}

// Defaulted here rather than in the header because unique_ptr needs the complete Context to delete
// it.
Sha256::~Sha256() = default;
// A moved-from hash has a null context_, so it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    update(bytes.data(), bytes.size());
}

void Sha256::update(const void* data, std::size_t size) {
    // An empty view may carry a null pointer, which thus never reaches OpenSSL.
    if (size == 0)
        return;
    EVP_DigestUpdate(context_->md, data, size);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    return digest;
}

std::string Sha256::finish_hex() {
    Sha256Digest digest = finish();
    return hex_encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish_hex();
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    // Upper-case digits are refused, so a digest has one spelling and can be compared as plain
    // text.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace kestova
