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
    // Writes `length` random bytes (at most max_request) from the calling thread's own generator, seeded the
    // first time the thread asks (and again in a child after fork, so that it never repeats its parent's
    // bytes); seeding costs far more than drawing, so callers that need a few bytes often use this. Returns
    // the Mbed TLS result code of the seeding or the drawing (0 on success).
    static int fill_from_thread_generator(uint8_t* output, size_t length);
};

class DRBG_Block_Ctr_Impl;

}  // namespace com::velmora::velmcrypto::drbg
