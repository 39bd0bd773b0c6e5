#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

// Signatures in the minisign format: Ed25519 over the BLAKE2b-512 digest of the signed bytes.
namespace kestova {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// Why a key or a signature was refused.
struct MinisignError {
    enum class Kind {
        NoKeyLine,
        KeyUnreadable,
        NotBase64,
        Malformed,
        SignatureLineUnreadable,
        Legacy,  // not prehashed
        UnknownAlgorithm,
        OtherKey,
        TrustedCommentForged,
        Failed,
    };
    Kind kind = Kind::Failed;

    // English; every signature failure's text holds the word "signature".
    std::string text() const;
};

// Reads a public key given as the Base64 of a whole key file (comment line and key line), or as
// the key line alone.
Result<MinisignKey, MinisignError> read_minisign_key(std::string_view text);

// Checks a signature over a message that arrives in pieces, hashing each piece as it comes.
// What the signature file alone decides (it does not read, another key made it, a legacy
// algorithm, a trusted comment its global signature does not cover) is known before the first
// piece; finish() reports it too.
class MinisignVerifier {
public:
    MinisignVerifier(const MinisignKey& key, std::string_view signature);
    ~MinisignVerifier();
    MinisignVerifier(const MinisignVerifier&) = delete;
    MinisignVerifier& operator=(const MinisignVerifier&) = delete;

    // Fails when the signature file alone refuses the message, whatever it holds.
    Status<MinisignError> refusal_before_message() const;
    void update(std::string_view piece);
    Status<MinisignError> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Checks `signature` (the Base64 of a whole signature file) over `message`. Only the prehashed
// algorithm is accepted; the trusted comment is checked by the global signature.
Status<MinisignError> verify_minisign(const MinisignKey& key, std::string_view signature,
                                      std::string_view message);

}  // namespace kestova
