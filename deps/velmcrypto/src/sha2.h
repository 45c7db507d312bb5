// SHA-2 over Mbed TLS: incremental SHA-256 / SHA-512 objects, one-shot SHA-224/256/384/512 and the hash
// algorithm identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace com::velmora::velmcrypto::sha2 {

// Tag types that pick the Mbed TLS context and functions of an incremental SHA-2 object.
struct mbedtls_sha256_ {
    static constexpr size_t digest_size = 32;
};
struct mbedtls_sha512_ {
    static constexpr size_t digest_size = 64;
};

// Digest kinds accepted by Sha2::create.
inline constexpr int kind_sha256 = 0;
inline constexpr int kind_sha512 = 1;

// An incremental SHA-256 or SHA-512 digest, started when made and used for one digest.
class Sha2 {
public:
    class Impl {
    public:
        virtual ~Impl() = default;
        // Feeds `length` bytes. True when the library accepted them.
        virtual bool update(const uint8_t* data, size_t length) = 0;
        // Ends the digest: (new 32- or 64-byte array, its length), or (null, 0) when the library failed.
        // Call once; the object is spent afterwards.
        virtual std::pair<std::unique_ptr<uint8_t[]>, uint64_t> finish() = 0;
    };
    // Replaces `out` with a started SHA-256 (kind 0) or SHA-512 (kind 1) object; any other kind leaves it null.
    static void create(int kind, std::unique_ptr<Impl>& out);
};

template <typename Tag>
class Sha2_Impl;

// One-shot digests into caller buffers of 28, 32, 48 and 64 bytes. Return the library's result code (0 ok).
int sha224(const uint8_t* input, size_t length, uint8_t* output);
int sha256(const uint8_t* input, size_t length, uint8_t* output);
int sha384(const uint8_t* input, size_t length, uint8_t* output);
int sha512(const uint8_t* input, size_t length, uint8_t* output);

// The NIST hash algorithm identifiers 2.16.840.1.101.3.4.2.{4,1,2,3} as nine arcs.
std::vector<uint32_t> sha224_oid();
std::vector<uint32_t> sha256_oid();
std::vector<uint32_t> sha384_oid();
std::vector<uint32_t> sha512_oid();

}  // namespace com::velmora::velmcrypto::sha2
