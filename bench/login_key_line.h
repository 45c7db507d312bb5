// The login key derivation, PBKDF2-HMAC-SHA512 with 10,000 rounds and 48 bytes, against OpenSSL's
// PKCS5_PBKDF2_HMAC over the same password and salt (reference); floor: the 20,000 SHA512_Transform calls it is
// made of. Target: at most 1.2 times the reference. Shared by the benchmarks whose road derives the key.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench_timing.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"

// OpenSSL's PBKDF2-HMAC-SHA512 with the library's 10,000 rounds: `length` bytes of key.
inline std::string openssl_pbkdf2_sha512(const std::string& password, const std::string& salt, int length)
{
    std::string out(static_cast<size_t>(length), '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 10000,
                      EVP_sha512(), length, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The compressions PBKDF2-HMAC-SHA512 with one output block is made of: two per round.
inline void sha512_transforms(int count)
{
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    unsigned char block[128] = {};
    for (int i = 0; i < count; ++i) {
        block[0] = static_cast<unsigned char>(i);
        SHA512_Transform(&ctx, block);
    }
    benchmark::DoNotOptimize(ctx);
}
#pragma GCC diagnostic pop

inline void BM_LoginKey(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string password = "correct horse battery staple";
    const std::string email = "bench@example.org";
    const std::string salt = email + "qz7Entry" + password;
    double ours_s = 0, reference_s = 0, floor_s = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(com::velmora::sync::encryption::derive_login_key(password, email));
        ours_s += seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(openssl_pbkdf2_sha512(password, salt, 48));
        reference_s += seconds_since(t0);
        t0 = Clock::now();
        sha512_transforms(20000);
        floor_s += seconds_since(t0);
        ++rounds;
    }
    write_against_reference_and_floor(state, ours_s, reference_s, floor_s, rounds);
}
