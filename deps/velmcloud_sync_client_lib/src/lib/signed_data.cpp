/*
 * Converts integers to fixed byte orders and wraps the Ed25519 primitives with size checks.
 * Signing derives a nonce scalar r, writes its curve point as the first half of the signature,
 * hashes that half with the public key and message, and combines the result with the private
 * scalar into the second half.
 */
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"

#include <array>
#include <cstring>

#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::account {

namespace ed25519 = com::velmora3::ed25519;
namespace vl3cert = com::velmora3::vl3cert;

namespace {

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that is
// not read again.
void wipe(void* p, size_t n)
{
    volatile auto* v = static_cast<volatile uint8_t*>(p);
    while (n--)
        *v++ = 0;
}

// SHA-512 of `input`, reduced modulo the group order into the first 32 bytes.
std::array<uint8_t, 64> reduced_digest(const std::string& input)
{
    std::array<uint8_t, 64> digest{};
    velmcrypto::sha2::sha512(bytes(input), input.size(), digest.data());
    ed25519::sc_reduce(digest.data());
    return digest;
}

}  // namespace

std::string to_be_bytes(uint64_t value)
{
    return to_be_bytes32(static_cast<uint32_t>(value >> 32)) + to_be_bytes32(static_cast<uint32_t>(value));
}

std::string to_be_bytes32(uint32_t value)
{
    std::string out(4, '\0');
    // Fills from the last byte backwards, taking the lowest byte each time: 0x01020304 becomes 01
    // 02 03 04.
    for (int i = 3; i >= 0; --i, value >>= 8)
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}

uint64_t reverse_bytes(uint64_t value)
{
    uint64_t out = 0;
    // Each round moves the lowest byte of the input to the low end of the result, pushing earlier
    // ones up: 1 becomes 0x0100000000000000.
    for (int i = 0; i < 8; ++i, value >>= 8)
        out = (out << 8) | (value & 0xFF);
    return out;
}

bool verify_signed_bytes(std::string_view signature, std::string_view message, std::string_view public_key)
{
    // The primitive gets bare pointers for the signature and key, so their lengths must be checked
    // before the call.
    if (signature.size() != signature_size || public_key.size() != key_size)
        return false;
    return ed25519::verify_signature(bytes(signature), bytes(message), message.size(), bytes(public_key)) == 0;
}

std::string ed25519_sign(std::string_view message, std::string_view public_key, std::string_view private_key)
{
    if (public_key.size() != key_size || private_key.size() != key_size)
        return {};
    // The nonce: the scalar itself, then the message (unique per key and message, never random).
    std::string nonce_input(private_key);
    nonce_input.append(message);
    auto r = reduced_digest(nonce_input);
    wipe(nonce_input.data(), nonce_input.size());

    std::string signature(signature_size, '\0');
    auto* out = reinterpret_cast<uint8_t*>(signature.data());
    vl3cert::public_from_private(out, r.data());  // R = r * B

    // The challenge order is R, public key, message; a verifier hashes the same sequence, so
    // changing it makes signatures fail.
    std::string challenge(signature.data(), 32);
    challenge.append(public_key);
    challenge.append(message);
    const auto h = reduced_digest(challenge);
    ed25519::sc_muladd(out + 32, h.data(), bytes(private_key), r.data());  // S = h * a + r
    // Whoever knows r can compute the private scalar from the finished signature, so it is cleared
    // before returning.
    wipe(r.data(), r.size());
    return signature;
}

}  // namespace com::velmora::account
