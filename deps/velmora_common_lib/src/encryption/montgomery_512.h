// Montgomery arithmetic modulo an odd N below 2^512 on eight 64-bit limbs (R = 2^512), for the puzzle solver's
// long run of squarings. Nothing allocates; values are little-endian limb arrays below N.
#pragma once

#include <cstdint>

namespace com::velmora::encryption {

class Montgomery_512 {
public:
    static constexpr int LIMBS = 8;
    using Value = uint64_t[LIMBS];

    // Takes N as 64 big-endian bytes. False when N is even or zero (the object is then unusable).
    bool set_modulus(const uint8_t n[64]);

    // out = x R mod N for x (64 big-endian bytes) below N.
    void to_montgomery(const uint8_t x[64], Value out) const;
    // a = a^2 R^(-1) mod N, in place.
    void square(Value a) const;
    // Writes a R^(-1) mod N as 64 big-endian bytes: the value back out of the Montgomery form.
    void from_montgomery(const Value a, uint8_t out[64]) const;

private:
    void multiply(const Value a, const Value b, Value out) const;
    void reduce(uint64_t t[2 * LIMBS], Value out) const;

    Value m_n{};
    uint64_t m_n0inv = 0;  // -N^(-1) mod 2^64
    Value m_r2{};          // R^2 mod N
};

}  // namespace com::velmora::encryption
