// A NIST P-256 key (private, or public only) on OpenSSL's EC: read from and written as the identity key record
// (the DER SEQUENCE of flag, key size, x, y and, in private form, the scalar), signing and verifying SHA-256
// digests as DER (r, s) and agreeing the x coordinate of the shared point with a peer's key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace com::velmora {

class P256_Key {
public:
    static constexpr size_t scalar_size = 32;
    static constexpr size_t secret_size = 32;

    P256_Key() = default;
    ~P256_Key();
    P256_Key(P256_Key&& other) noexcept;
    P256_Key& operator=(P256_Key&& other) noexcept;
    P256_Key(const P256_Key&) = delete;
    P256_Key& operator=(const P256_Key&) = delete;

    // Makes a private key from 32 random bytes read as a big-endian number and brought below the group order
    // (so the same bytes give the same key as every earlier version). False, holding no key, for a zero scalar
    // or when OpenSSL fails.
    bool create_from_bytes(const uint8_t (&random)[scalar_size]);

    // Reads a key record in private or public form. False, holding no key, for anything that is not the record
    // of a P-256 point on the curve (and, in private form, a usable scalar).
    bool read_record(const uint8_t* data, size_t length);

    // The key record in public or private form; empty when the pair holds no key or the private form is asked
    // of a public key.
    std::vector<uint8_t> record(bool private_form) const;

    bool has_key() const { return m_Key != nullptr; }
    bool is_private() const { return m_Key != nullptr && m_Private; }

    // ECDSA signature of a digest (used as the integer of its leading 32 bytes) as DER; the nonce comes from
    // OpenSSL's generator. Empty when the key is not private or OpenSSL fails. Safe from several threads.
    std::vector<uint8_t> sign_digest(const uint8_t* digest, size_t length) const;

    // True when `signature` is this key's DER signature of the digest. The DER is read as leniently as the
    // record reader reads (so a signature accepted before is accepted now); r and s must lie in [1, n-1].
    bool verifies(const uint8_t* signature, size_t signature_length, const uint8_t* digest, size_t length) const;

    // The x coordinate of this private key times the peer's point, 32 bytes big-endian. False when this key is
    // not private, the peer holds no key or OpenSSL fails.
    bool shared_secret(const P256_Key& peer, uint8_t (&out)[secret_size]) const;

private:
    bool assemble(const uint8_t* scalar_be);
    void release();

    EVP_PKEY* m_Key = nullptr;
    bool m_Private = false;
    // The public point as the record gave it (or as computed), so the public text is written back unchanged.
    std::array<uint8_t, 32> m_X{};
    std::array<uint8_t, 32> m_Y{};
};

}  // namespace com::velmora
