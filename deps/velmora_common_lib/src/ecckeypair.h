// An identity's elliptic-curve key pair (P-256): made from a generator or restored from its private key text;
// gives out its key texts (Base64 of the ECC key record), signs (ECDSA over SHA-256, DER r and s) and derives a
// shared secret with a peer's public key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora_common_lib/src/p256_key.h"

namespace com::velmora {

class RandomNumber;

class EccKeyPair {
public:
    EccKeyPair() = default;
    ~EccKeyPair();
    EccKeyPair(const EccKeyPair&) = delete;
    EccKeyPair& operator=(const EccKeyPair&) = delete;

    // Makes a new key with `generator` (normally the calling thread's) and produces both key texts.
    // Failures are broken invariants (the registry or the platform) and end the process.
    void create(RandomNumber& generator);

    // Restores the pair from a private key text. Returns 0, or ERROR_parameter_invalid (1538) when the text
    // does not decode to a key record or its public form cannot be produced; the pair then holds no key, an
    // empty public text and the given text as private text.
    int32_t import(const std::string& private_key_text);

    std::string public_key_text() const { return m_PublicKeyText; }
    std::string private_key_text() const { return m_PrivateKeyText; }

    // Signs the SHA-256 of the data; safe to call from several threads. The nonce comes from OpenSSL's
    // generator (seeded from the system, mixed with the key and the digest). Returns the DER signature, or
    // empty (logged as a warning) when signing failed, for instance because the pair holds no private key.
    std::vector<uint8_t> sign(const uint8_t* data, size_t length);

    // As sign; kept for callers that hold their thread's generator, which the signature does not draw from.
    std::vector<uint8_t> sign_with(const uint8_t* data, size_t length, RandomNumber& generator);

    // Writes the shared secret of this private key and the peer's public key text to `out`; `length` holds the
    // capacity on entry and the secret's size on return. Returns 0, or 1538 for any failure (bad peer text,
    // no key, too small buffer).
    int32_t shared_secret(const std::string& peer_public_key_text, uint8_t* out, unsigned long& length);

private:
    P256_Key m_Key;
    std::string m_PublicKeyText;
    std::string m_PrivateKeyText;
};

}  // namespace com::velmora
