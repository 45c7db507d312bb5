// Test helpers for key chains: hand-made block bytes for the format tables, chains issued from a test root,
// and a signature made with a raw private scalar.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain.h"
#include "velmcrypto/src/sha2.h"

namespace keychain_test {

namespace vc = com::velmora3::vl3cert;
using Bytes = std::vector<uint8_t>;

// Wire time of a Unix time.
inline uint32_t wire(uint64_t unix_seconds) { return static_cast<uint32_t>(unix_seconds - vc::wire_epoch); }

inline void put_be32(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// The bytes of one block with a fixed (not necessarily decodable) key; `payload` follows the times as is.
inline Bytes block(uint8_t type, uint32_t not_before_wire, uint32_t not_after_wire, const Bytes& payload = {},
                   uint8_t key_byte = 0x11) {
    Bytes b;
    b.push_back(0);
    b.insert(b.end(), 32, key_byte);
    b.push_back(type);
    put_be32(b, not_before_wire);
    put_be32(b, not_after_wire);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Payload of a name text with its zero byte; of an intermediate block: mask and name.
inline Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
inline Bytes intermediate(uint32_t mask, const std::string& name = "ca") {
    Bytes b;
    put_be32(b, mask);
    Bytes t = text(name);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

inline Bytes chain_bytes(const std::vector<Bytes>& blocks) {
    Bytes b{1};
    for (const auto& x : blocks) b.insert(b.end(), x.begin(), x.end());
    return b;
}

// An RFC 8032-shaped signature by the private scalar a (any scalar, not a seed) over the message:
// r = H(prefix || M) mod L, R = rB, S = (H(R || A || M) * a + r) mod L. The 32-byte nonce prefix is a itself
// unless given (a seed's second hash half makes the RFC 8032 signature of that seed).
inline Bytes sign_with_scalar(const uint8_t* a, const Bytes& message, const uint8_t* nonce_prefix = nullptr) {
    namespace sha2 = com::velmora::velmcrypto::sha2;
    namespace ed = com::velmora3::ed25519;
    uint8_t pub[32];
    vc::public_from_private(pub, a);
    const uint8_t* prefix = nonce_prefix != nullptr ? nonce_prefix : a;
    Bytes buf(prefix, prefix + 32);
    buf.insert(buf.end(), message.begin(), message.end());
    uint8_t r[64];
    sha2::sha512(buf.data(), buf.size(), r);
    ed::sc_reduce(r);
    Bytes sig(64);
    vc::public_from_private(sig.data(), r);  // R = r * B
    buf.assign(sig.begin(), sig.begin() + 32);
    buf.insert(buf.end(), pub, pub + 32);
    buf.insert(buf.end(), message.begin(), message.end());
    uint8_t h[64];
    sha2::sha512(buf.data(), buf.size(), h);
    ed::sc_reduce(h);
    ed::sc_muladd(sig.data() + 32, h, a, r);
    return sig;
}

inline bool signs_for(const vc::Private_Key& priv, const vc::Public_Key& pub) {
    const Bytes msg = {'k', 'e', 'y'};
    const Bytes sig = sign_with_scalar(priv.key.data, msg);
    return com::velmora3::ed25519::verify_signature(sig.data(), msg.data(), msg.size(), pub.key.data) == 0;
}

inline vc::Certificate definition(int32_t type, uint64_t not_before, uint64_t not_after, const char* name = nullptr,
                                  uint32_t mask = 0) {
    vc::Certificate c;
    c.type = type;
    c.not_before = not_before;
    c.not_after = not_after;
    c.name = name;
    c.sign_options = mask;
    return c;
}

inline std::string serialized(const vc::Key_Chain* chain) {
    std::vector<uint8_t> out(1 + 8 * 128);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (vc::serialize_key_chain(chain, out.data(), size) != 0) return "<error>";
    return std::string(out.begin(), out.begin() + size);
}

// A fixed time inside the wire range.
inline constexpr uint64_t T0 = 1700000000;

}  // namespace keychain_test
