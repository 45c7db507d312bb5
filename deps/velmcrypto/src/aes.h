// AES-256 objects over OpenSSL: a counter mode whose 16-byte counter block is a little-endian number, and
// AES-256-GCM with a 12-byte nonce, a 16-byte tag and no additional data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace com::velmora::velmcrypto::aes {

inline constexpr size_t key_size = 32;        // AES-256 key, both objects
inline constexpr size_t counter_size = 16;    // counter block of Ctr_Using_Little_Endian
inline constexpr size_t gcm_nonce_size = 12;
inline constexpr size_t gcm_tag_size = 16;

// AES-256 in counter mode; the counter block is advanced as a 128-bit little-endian number (byte 0 lowest).
class Ctr_Using_Little_Endian {
public:
    class Impl {
    public:
        virtual ~Impl() = default;
        // Sets a 32-byte key (replacing any earlier one with a fresh context). True when the library accepted it.
        virtual bool set_key(const uint8_t* key) = 0;
        // XORs `length` bytes of `input` with the key stream that starts at `counter` (16 caller-owned bytes)
        // and returns them in a new array; encrypts and decrypts alike. The counter advances by one per
        // started 16-byte block (leftover key stream of a partial block is dropped). Null without a key or on
        // a library error; length 0 gives an empty, non-null array and leaves the counter alone.
        virtual std::unique_ptr<uint8_t[]> crypt(const uint8_t* input, uint8_t* counter, size_t length) = 0;
    };
    // Replaces `out` with a new object that has no key yet.
    static void create(std::unique_ptr<Impl>& out);
};

class Aes_LE_Impl;

// Result of a GCM decryption. `output` is set only when the status is `ok`.
enum class Gcm_Status {
    ok,
    no_key,                  // set_key was never called or failed
    authentication_failed,   // the tag does not belong to this ciphertext and nonce
    library_error,
};

struct Gcm_Decrypted {
    Gcm_Status status = Gcm_Status::library_error;
    std::unique_ptr<uint8_t[]> output;   // `length` bytes of plaintext when status is ok, else null
};

// AES-256-GCM with a 12-byte nonce, a 16-byte tag and no additional authenticated data.
class Gcm {
public:
    class Impl {
    public:
        virtual ~Impl() = default;
        // Sets a 32-byte key (replacing any earlier one with a fresh context). True when the library accepted it.
        virtual bool set_key(const uint8_t* key) = 0;
        // Encrypts `length` bytes under the 12-byte `nonce`. Returns (ciphertext of `length` bytes, 16-byte tag);
        // both null without a key or on a library error. Length 0 gives an empty array and the tag of nothing.
        virtual std::pair<std::unique_ptr<uint8_t[]>, std::unique_ptr<uint8_t[]>> encrypt(const uint8_t* input,
                                                                                          const uint8_t* nonce,
                                                                                          size_t length) = 0;
        // Decrypts `length` bytes under the 12-byte `nonce` and checks the 16-byte `tag` (compared in constant
        // time). Plaintext is handed out only when the tag matches; otherwise the status says why.
        virtual Gcm_Decrypted decrypt(const uint8_t* input, const uint8_t* nonce, size_t length,
                                      const uint8_t* tag) = 0;
    };
    // Replaces `out` with a new object that has no key yet.
    static void create(std::unique_ptr<Impl>& out);
};

class Gcm_Impl;

}  // namespace com::velmora::velmcrypto::aes
