#include "velmcrypto/src/keychain/ed25519.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "velmcrypto/src/drbg.h"
#include "velmcrypto/src/keychain/ge25519.h"
#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora3 {

namespace {

namespace sha2 = com::velmora::velmcrypto::sha2;
namespace group = ed25519::group;

std::atomic<vl3cert::Random_Source> g_random_source{&vl3cert::default_random_source};

// Overwrites a secret in a way the compiler does not drop.
void wipe(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

// SHA-512 of a 32-byte prefix followed by `length` bytes of data.
void sha512_two(uint8_t out[64], const uint8_t* prefix, size_t prefix_length, const uint8_t* data,
                size_t length) {
    std::unique_ptr<sha2::Sha2::Impl> h;
    sha2::Sha2::create(sha2::kind_sha512, h);
    VL_ASSERT(h, "KeyChain");
    bool ok = h->update(prefix, prefix_length);
    if (length) ok = h->update(data, length) && ok;
    auto digest = h->finish();
    VL_ASSERT(ok && digest.first && digest.second == 64, "KeyChain");
    std::memcpy(out, digest.first.get(), 64);
    wipe(digest.first.get(), 64);
}

// The block hash of a chain block: clamp(SHA-512(K || data)[0..31]), used as a 256-bit scalar.
void block_hash(uint8_t h[32], const uint8_t* block_key, const uint8_t* data, size_t length) {
    uint8_t digest[64];
    sha512_two(digest, block_key, 32, data, length);
    std::memcpy(h, digest, 32);
    ed25519::clamp(h);
}

// 256-bit little-endian d += L; the carry out of bit 255 is dropped (callers test bit 255 themselves).
void add_l(uint8_t d[32]) {
    static constexpr uint8_t l_bytes[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = d[i] + l_bytes[i] + carry;
        d[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

}  // namespace

namespace ed25519 {

int verify_signature(const uint8_t* signature, const uint8_t* message, size_t length, const uint8_t* public_key) {
    const uint8_t* r = signature;
    const uint8_t* s = signature + 32;
    // S must be a canonical scalar (below L); this also covers the three top bits of byte 63.
    if ((s[31] & 0xE0) != 0 || !sc_is_canonical(s)) return vl3cert::SIGNATURE_INVALID;

    group::P3 a;
    if (!group::decode(a, public_key, true)) return vl3cert::SIGNATURE_INVALID;

    uint8_t h[64];
    {
        std::unique_ptr<sha2::Sha2::Impl> ctx;
        sha2::Sha2::create(sha2::kind_sha512, ctx);
        if (!ctx) return vl3cert::SIGNATURE_INVALID;
        bool ok = ctx->update(r, 32);
        ok = ctx->update(public_key, 32) && ok;
        if (length) ok = ctx->update(message, length) && ok;
        auto digest = ctx->finish();
        if (!ok || !digest.first || digest.second != 64) return vl3cert::SIGNATURE_INVALID;
        std::memcpy(h, digest.first.get(), 64);
    }
    sc_reduce(h);

    // S * B - h * A
    group::P3 minus_a;
    group::negate(minus_a, a);
    group::P2 check;
    group::double_scalarmult_vartime(check, h, minus_a, s);
    uint8_t encoded[32];
    group::encode(encoded, check);

    uint8_t diff = 0;
    for (int i = 0; i < 32; ++i) diff |= static_cast<uint8_t>(encoded[i] ^ r[i]);
    return diff == 0 ? vl3cert::OK : vl3cert::SIGNATURE_INVALID;
}

}  // namespace ed25519

namespace vl3cert {

void public_from_private(uint8_t* public_key, const uint8_t* private_key) {
    // B has order L, so reducing first gives the same point for every 256-bit value.
    uint8_t wide[64] = {};
    std::memcpy(wide, private_key, 32);
    ed25519::sc_reduce(wide);
    group::P3 p;
    group::scalarmult_base(p, wide);
    group::encode(public_key, p);
    wipe(wide, sizeof wide);
}

void key_pair_from_seed(uint8_t* public_key, uint8_t* private_key, const uint8_t* seed) {
    uint8_t d[64];
    sha2::sha512(seed, 32, d);
    ed25519::clamp(d);
    group::P3 p;
    group::scalarmult_base(p, d);
    group::encode(public_key, p);
    std::memcpy(private_key, d, 32);
    wipe(d, sizeof d);
}

int create_key_pair(uint8_t* public_key, uint8_t* private_key) {
    uint8_t seed[32] = {};
    const int rc = random_bytes(seed);
    if (rc != OK) {
        wipe(seed, sizeof seed);
        return rc;
    }
    key_pair_from_seed(public_key, private_key, seed);
    wipe(seed, sizeof seed);
    return OK;
}

int key_exchange(uint8_t* shared, const uint8_t* other_public, const uint8_t* own_private) {
    group::P3 p;
    if (!group::decode(p, other_public, false)) return INVALID_KEY;
    uint8_t k[32];
    std::memcpy(k, own_private, 32);
    ed25519::clamp(k);
    group::P3 q;
    group::scalarmult(q, k, p);
    uint8_t encoded[32];
    group::encode(encoded, q);
    sha2::sha512(encoded, 32, shared);
    wipe(k, sizeof k);
    wipe(encoded, sizeof encoded);
    return OK;
}

int derive_public_key(uint8_t* out, const uint8_t* block_key, const uint8_t* data, size_t length,
                      const uint8_t* parent_public) {
    group::P3 k, parent;
    if (!group::decode(k, block_key, false) || !group::decode(parent, parent_public, false)) return INVALID_KEY;
    uint8_t h[32];
    block_hash(h, block_key, data, length);
    group::P3 hk;
    group::scalarmult(hk, h, k);
    group::add(hk, hk, parent);
    group::encode(out, hk);
    return OK;
}

int issue_key(uint8_t* block_key, uint8_t* offset, const uint8_t* subject_public, const uint8_t* data,
              size_t length, const uint8_t* issuer_private, uint8_t* nonce) {
    group::P3 q;
    if (!group::decode(q, subject_public, false)) return INVALID_KEY;
    ed25519::clamp(nonce);
    group::P3 rb;
    group::scalarmult_base(rb, nonce);
    group::add(q, q, rb);
    uint8_t k[32];
    group::encode(k, q);
    uint8_t h[32];
    block_hash(h, k, data, length);
    std::memcpy(block_key, k, 32);
    ed25519::sc_muladd(offset, h, nonce, issuer_private);
    return OK;
}

int derive_private_key(uint8_t* private_out, uint8_t* public_out, const uint8_t* block_key, const uint8_t* offset,
                       const uint8_t* subject_private, const uint8_t* data, size_t length) {
    uint8_t h[32];
    block_hash(h, block_key, data, length);
    uint8_t d[32];
    ed25519::sc_muladd(d, h, subject_private, offset);  // below L, so below 2^253

    // Raise d into [2^254, 2^255) by adding L, then make it a multiple of 8 the same way.
    // d < L < 2^253 needs at most 8 additions to reach 2^254; 8 more reach any residue mod 8.
    int rounds = 0;
    while ((d[31] & 0x40) == 0 && rounds++ < 16) add_l(d);
    bool ok = (d[31] & 0x80) == 0;
    rounds = 0;
    while (ok && (d[0] & 7) != 0 && rounds++ < 8) {
        add_l(d);
        ok = (d[31] & 0x80) == 0;
    }
    ok = ok && (d[0] & 7) == 0 && (d[31] & 0x40) != 0;
    if (!ok) {
        wipe(d, sizeof d);
        std::memset(private_out, 0, 32);
        std::memset(public_out, 0, 32);
        return UNABLE_TO_CREATE_VALID_KEY;
    }
    group::P3 p;
    group::scalarmult_base(p, d);
    group::encode(public_out, p);
    std::memcpy(private_out, d, 32);
    wipe(d, sizeof d);
    return OK;
}

int default_random_source(uint8_t* out32) {
    // One generator per thread: seeding a fresh one on every call cost more than the rest of a handshake.
    return velmora::velmcrypto::drbg::DRBG_Block_Ctr::fill_from_thread_generator(out32, 32) == 0 ? OK : RNG_FAIL;
}

int random_bytes(uint8_t* out32) {
    return g_random_source.load(std::memory_order_acquire)(out32);
}

void init() { init(nullptr); }

void init(Random_Source source) {
    // The field arithmetic is bound when the library is built, so only the random source is installed here.
    g_random_source.store(source ? source : &default_random_source, std::memory_order_release);
}

void deinit() {}

}  // namespace vl3cert

}  // namespace com::velmora3
