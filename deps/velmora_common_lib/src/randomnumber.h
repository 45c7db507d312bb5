// Yarrow random generators of libtomcrypt for the common library: RandomNumber is one generator owned by one
// thread; RandomNumberVLPWrapper hands every thread its own, made on first use and destroyed at thread exit.
#pragma once

#include <tomcrypt.h>

#include <boost/thread/tss.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace com::velmora {

class P256_Key;

class RandomNumber {
public:
    // Size of an exported generator state, the only accepted seed form.
    static constexpr size_t state_size = 64;

    // Starts the generator, imports `seed` when it is exactly state_size bytes (any other seed is ignored),
    // then stirs in 32 bytes of system entropy. Requires register_crypto_descriptors. A failing step means
    // the platform cannot give randomness; it is logged at CRITICAL on "PktReader", which ends the process,
    // so no unseeded generator is ever handed out.
    explicit RandomNumber(const uint8_t* seed = nullptr, size_t seed_length = 0);
    ~RandomNumber();
    RandomNumber(const RandomNumber&) = delete;
    RandomNumber& operator=(const RandomNumber&) = delete;

    // Fills `length` bytes of `buffer` (not null) with generator output. A short read is a broken invariant.
    void get_bytes(uint8_t* buffer, size_t length);

    // A new buffer of state_size bytes holding the generator state; `length` is set to state_size.
    std::unique_ptr<uint8_t[]> export_state(size_t& length);

    // Makes a new P-256 key pair into `key` from 32 bytes of this generator. Returns true on success; a
    // failure is logged at CRITICAL.
    bool make_ecc_key(P256_Key& key);

    // The libtomcrypt state and the registry index of "yarrow", for callers that hand this generator to
    // libtomcrypt on the owning thread.
    prng_state* state() { return &m_State; }
    static int prng_index();

    // Number of generators alive in the process (diagnostics and tests).
    static size_t live_count();

private:
    prng_state m_State;
};

class RandomNumberVLPWrapper {
public:
    RandomNumberVLPWrapper() = default;
    RandomNumberVLPWrapper(const RandomNumberVLPWrapper&) = delete;
    RandomNumberVLPWrapper& operator=(const RandomNumberVLPWrapper&) = delete;

    // The calling thread's generator, made (unseeded) on the thread's first call and destroyed when the
    // thread ends. Use it only on the calling thread.
    RandomNumber& get();

private:
    boost::thread_specific_ptr<RandomNumber> m_PerThread;
};

}  // namespace com::velmora
