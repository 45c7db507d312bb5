// A CTR-DRBG random generator over Mbed TLS, seeded from the platform's default entropy sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace com::velmora::velmcrypto::drbg {

// Largest single request the generator serves; larger ones fail.
inline constexpr size_t max_request = 1024;

class DRBG_Block_Ctr {
public:
    class Impl {
    public:
        virtual ~Impl() = default;
        // A new array of `length` random bytes, or null on failure (for instance length > max_request).
        virtual std::unique_ptr<uint8_t[]> generate(size_t length) = 0;
        // Writes `length` random bytes to `output`. Returns the Mbed TLS result code (0 on success).
        virtual int fill(uint8_t* output, size_t length) = 0;
    };
    // Makes and seeds a generator. Returns the Mbed TLS result code of the seeding (0 on success). On success
    // `out` holds the new generator; when seeding failed `out` is left null, since its output would not be
    // random.
    static int create(std::unique_ptr<Impl>& out);
};

class DRBG_Block_Ctr_Impl;

}  // namespace com::velmora::velmcrypto::drbg
