/*
 * Checks minisign signatures with OpenSSL's Ed25519 and BLAKE2b-512. read_minisign_key decodes the
 * public key; a MinisignVerifier then checks in its constructor whatever the signature file can
 * show without the message, hashes the message in update and checks the signature over the hash in
 * finish. The first refusal is kept in the shared state and comes back from finish. Call update as
 * often as needed, then finish once, since finishing closes the hash.
 */
#include "maint/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "util/encoding.h"
#include "util/try.h"

namespace kestova {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix. The text after it is signed byte for byte, so leaving
// the space in that text would make the check fail.
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The views point into the given text, which must outlive them. "a\r\n\nb\n" gives "a", an empty
// line and "b": empty lines in between keep their place, but a final line end adds none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Only spaces and tabs go; line ends stay.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::string_view signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // OpenSSL returns null when it cannot make the key or the context, and an Ed25519 signature is
    // exactly 64 bytes. A failure of any sort reads as not verified.
    if (!key || !ctx || signature.size() != 64) {
        return false;
    }
    // The digest argument must be null for Ed25519, which does its own hashing and takes the
    // message in a single call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means a match. Errors can be negative, so testing for non-zero would accept them.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Failure<MinisignError> refused(MinisignError::Kind kind) {
    return fail(MinisignError{kind});
}

}  // namespace

std::string MinisignError::text() const {
    switch (kind) {
        case Kind::NoKeyLine:
            return "the update public key holds no key line";
        case Kind::KeyUnreadable:
            return "the update public key does not decode";
        case Kind::NotBase64:
            return "the signature is not Base64";
        case Kind::Malformed:
            return "the signature file is malformed";
        case Kind::SignatureLineUnreadable:
            return "the signature line does not decode";
        case Kind::Legacy:
            return "legacy signatures (not prehashed) are not accepted";
        case Kind::UnknownAlgorithm:
            return "unknown signature algorithm";
        case Kind::OtherKey:
            return "the signature was made by another key";
        case Kind::TrustedCommentForged:
            return "the trusted comment's signature verification failed";
        case Kind::Failed:
            return "signature verification failed";
    }
    return "signature verification failed";
}

Result<MinisignKey, MinisignError> read_minisign_key(std::string_view text) {
    text = trim(text);
    std::string key_line(text);
    // A whole key file is itself Base64-encoded; the key line alone decodes to 42 bytes.
    if (auto file = base64_decode(text); file && file->size() != 42) {
        std::vector<std::string_view> lines = split_lines(*file);
        // Picks the first line that is neither blank nor the untrusted comment, so a key file
        // without that comment works too.
        auto found = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
            return !trim(line).empty() && !line.starts_with(kUntrusted);
        });
        if (found == lines.end()) {
            return refused(MinisignError::Kind::NoKeyLine);
        }
        key_line = std::string(trim(*found));
    }
    std::optional<std::string> raw = base64_decode(key_line);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
        return refused(MinisignError::Kind::KeyUnreadable);
    }
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
    return key;
}

struct MinisignVerifier::State {
    MinisignKey key;
    Status<MinisignError> readable;  // fails when the signature file alone refuses the message
    std::string sig_bytes;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash{EVP_MD_CTX_new()};
};

MinisignVerifier::MinisignVerifier(const MinisignKey& key, std::string_view signature)
    : state_(std::make_unique<State>()) {
    state_->key = key;
    // A constructor has no result to return, so the checks run in a lambda that can stop at the
    // first refusal, and its status is stored.
    auto read = [&]() -> Status<MinisignError> {
        std::optional<std::string> file = base64_decode(trim(signature));
        if (!file) {
            return refused(MinisignError::Kind::NotBase64);
        }
        std::vector<std::string_view> lines = split_lines(*file);
        // The four lines are the untrusted comment, the signature, the trusted comment and the
        // signature over that comment. Lines after them are ignored.
        if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) ||
            !lines[2].starts_with(kTrusted)) {
            return refused(MinisignError::Kind::Malformed);
        }
        std::optional<std::string> sig = base64_decode(trim(lines[1]));
        // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
        if (!sig || sig->size() != 74) {
            return refused(MinisignError::Kind::SignatureLineUnreadable);
        }
        // "Ed" signs the message itself, "ED" its BLAKE2b-512 hash. Only the second fits a message
        // that arrives in pieces.
        const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
        if (algorithm == "Ed") {
            return refused(MinisignError::Kind::Legacy);
        }
        if (algorithm != "ED") {
            return refused(MinisignError::Kind::UnknownAlgorithm);
        }
        // The id only gives a clearer error for a wrong key; the proof is the signature check. The
        // cast matters where char is signed: byte 0x9C would be -100 there and never equal 156.
        if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2,
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
            return refused(MinisignError::Kind::OtherKey);
        }
        state_->sig_bytes = sig->substr(10, 64);
        const std::string trusted_comment(lines[2].substr(kTrusted.size()));
        std::optional<std::string> global = base64_decode(trim(lines[3]));
        // This signature covers the 64 signature bytes followed by the comment without its prefix,
        // so a 20-byte comment makes an 84-byte message.
        if (!global ||
            !ed25519_verify(key.public_key, *global, state_->sig_bytes + trusted_comment)) {
            return refused(MinisignError::Kind::TrustedCommentForged);
        }
        // Started last, so a stored success also means that the hash is ready for update and
        // finish.
        if (!state_->hash ||
            EVP_DigestInit_ex(state_->hash.get(), EVP_blake2b512(), nullptr) != 1) {
            return refused(MinisignError::Kind::Failed);
        }
        return {};
    };
    state_->readable = read();
}

MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::update(std::string_view piece) {
    // After a refusal further pieces are skipped, which keeps the first error and leaves an
    // unstarted hash untouched.
    if (state_->readable && EVP_DigestUpdate(state_->hash.get(), piece.data(), piece.size()) != 1) {
        state_->readable = refused(MinisignError::Kind::Failed);
    }
}

Status<MinisignError> MinisignVerifier::finish() {
    // Returns an earlier refusal before the hash is finalised.
    TRY(state_->readable);
    std::string digest(64, '\0');
    unsigned int size = 0;
    // The raw 64-byte digest, not its hex form, is the message the signature covers.
    if (EVP_DigestFinal_ex(state_->hash.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           &size) != 1 ||
        size != 64 || !ed25519_verify(state_->key.public_key, state_->sig_bytes, digest)) {
        return refused(MinisignError::Kind::Failed);
    }
    return {};
}

// Asked right after construction, this lets a caller drop a bad signature file before reading the
// message; after update it can also report a hashing failure.
Status<MinisignError> MinisignVerifier::refusal_before_message() const {
    return state_->readable;
}

Status<MinisignError> verify_minisign(const MinisignKey& key, std::string_view signature,
                                      std::string_view message) {
    MinisignVerifier verifier(key, signature);
    verifier.update(message);
    return verifier.finish();
}

}  // namespace kestova
