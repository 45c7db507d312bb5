#include "velmora_common_lib/src/packet/packet_crypto.h"

// CPUs without AES-NI take the key schedule and block function from OpenSSL's block interface, which 3.0 marks
// deprecated but keeps.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <immintrin.h>
#include <openssl/aes.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/packet_types.h"
// The pre-handshake constant (VELMORA_PRE_HANDSHAKE_CONSTANT) is a setting of the build, kept with the
// protocol's other settings.
#include "velmora_common_lib/src/protocol_settings.h"

namespace com::velmora {

using logging::logMessage;

namespace {

constexpr int hexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

struct Pre_Handshake_Constant {
    std::array<uint8_t, 64> bytes{};
    constexpr Pre_Handshake_Constant() {
        constexpr const char* hex = VELMORA_PRE_HANDSHAKE_CONSTANT;
        static_assert(std::char_traits<char>::length(VELMORA_PRE_HANDSHAKE_CONSTANT) == 128,
                      "the pre-handshake constant is 64 bytes of hex");
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int hi = hexValue(hex[2 * i]);
            const int lo = hexValue(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) throw "the pre-handshake constant is not hex";
            bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
    }
};

constexpr Pre_Handshake_Constant kPreHandshake;

constexpr size_t BLOCK = 16;
// Keystream an opened packet holds back until its tag has been checked: a whole packet up to the usual
// 500-byte limit; longer payloads make the rest after the check.
constexpr size_t HELD_BLOCKS = 32;

// Loaded at offset 16 - n: n bytes of 0xff then zeros (kMask), and 0x80 at byte n (kPad).
constexpr uint8_t kMask[2 * BLOCK] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t kPad[2 * BLOCK] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};

// A block in an SSE register (GCC and Clang XOR these with ^).
using Block = __m128i;

inline Block load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, Block v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bytes [0, n) of p (n 0-7) as the low bytes of a number, read with loads of fixed sizes (overlapping where n
// is not a power of two).
inline uint64_t loadSmall(const uint8_t* p, size_t n) {
    if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        return first | (uint64_t{last} << (8 * (n - 4)));
    }
    if (n == 0) return 0;
    return p[0] | (uint64_t{p[n / 2]} << (8 * (n / 2))) | (uint64_t{p[n - 1]} << (8 * (n - 1)));
}

// Bytes [0, n) of p (n 0-16) as a block, zeros after them. A short block is put together in registers:
// through a buffer it would cost a library call, which sends the round keys out of their registers, and a
// load that waits for the buffer's pieces to leave the store queue.
inline Block loadPartial(const uint8_t* p, size_t n) {
    if (n == BLOCK) return load(p);
    uint64_t lo = 0, hi = 0;
    if (n >= 8) {
        std::memcpy(&lo, p, 8);
        hi = loadSmall(p + 8, n - 8);
    } else {
        lo = loadSmall(p, n);
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The last `n` (1-16) bytes of a message as a block: as is when full, else followed by 0x80 and zeros.
inline Block loadLast(const uint8_t* p, size_t n) {
    if (n == BLOCK) return load(p);
    return loadPartial(p, n) | load(kPad + BLOCK - n);
}

// The low n (0-7) bytes of v to p, with stores of fixed sizes.
inline void storeSmall(uint8_t* p, uint64_t v, size_t n) {
    if (n & 4) {
        const auto word = static_cast<uint32_t>(v);
        std::memcpy(p, &word, 4);
        p += 4;
        v >>= 32;
    }
    if (n & 2) {
        const auto half = static_cast<uint16_t>(v);
        std::memcpy(p, &half, 2);
        p += 2;
        v >>= 16;
    }
    if (n & 1) *p = static_cast<uint8_t>(v);
}

// The first n (0-16) bytes of the block to p; the bytes after them are not touched.
inline void storePartial(uint8_t* p, Block v, size_t n) {
    if (n == BLOCK) {
        store(p, v);
        return;
    }
    const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    if (n >= 8) {
        std::memcpy(p, &lo, 8);
        storeSmall(p + 8, hi, n - 8);
    } else {
        storeSmall(p, lo, n);
    }
}

// data[0, n) ^= the first n (1-16) bytes of `stream`.
inline void xorInto(uint8_t* data, Block stream, size_t n) {
    storePartial(data, loadPartial(data, n) ^ stream, n);
}

// The block as a big-endian 128-bit number (high, low) and back.
inline void toNumber(Block block, uint64_t& hi, uint64_t& lo) {
    hi = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(block)));
    lo = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(block, block))));
}
inline Block fromNumber(uint64_t hi, uint64_t lo) {
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)), static_cast<long long>(__builtin_bswap64(hi)));
}

// Doubling in GF(2^128) as CMAC derives its subkeys, on the block as it lies in memory (a big-endian number):
// every byte moves up one bit and takes the top bit of the byte after it, and the top bit of the first byte
// comes back into the last one as 0x87. Stays in the SSE unit, since the nonce's MAC waits for it.
inline Block doubleBlock(Block block) {
    const Block top = _mm_cmplt_epi8(block, _mm_setzero_si128());  // 0xff where a byte's top bit is set
    const Block carry = _mm_srli_si128(top, 1) | _mm_slli_si128(top, 15);
    const Block weights = _mm_set_epi8(static_cast<char>(0x87), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    return _mm_add_epi8(block, block) ^ (carry & weights);
}

// The constant first block of OMAC^t: t as a 16-byte big-endian number.
constexpr uint8_t kTweak[3][BLOCK] = {{0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};

// The cipher as the EAX code below drives it. A block goes in "entered" (`enter`), and `encrypt` gives
// E(block) ^ post: a MAC step whose post is the next message block, entered, comes out as the next step's
// input, so that nothing lies between two blocks of a MAC chain but the cipher's own rounds.

// AES-NI with the packet's key expanded here (ROUNDS: 10 for AES-128, 14 for AES-256). Entering a block XORs
// the first round key into it, and the post goes into the last round key, so a MAC chain step costs the
// latency of the rounds alone. Up to four independent blocks go through the rounds side by side.
// `aesniAgreesWithOpenSsl` checks once per process that this gives OpenSSL's result.
template <int ROUNDS>
class Aesni_Blocks {
public:
    [[gnu::always_inline]] explicit Aesni_Blocks(const uint8_t* key) {
        m_round[0] = load(key);
        if constexpr (ROUNDS == 10) {
            m_round[1] = expand<0x01>(m_round[0], m_round[0]);
            m_round[2] = expand<0x02>(m_round[1], m_round[1]);
            m_round[3] = expand<0x04>(m_round[2], m_round[2]);
            m_round[4] = expand<0x08>(m_round[3], m_round[3]);
            m_round[5] = expand<0x10>(m_round[4], m_round[4]);
            m_round[6] = expand<0x20>(m_round[5], m_round[5]);
            m_round[7] = expand<0x40>(m_round[6], m_round[6]);
            m_round[8] = expand<0x80>(m_round[7], m_round[7]);
            m_round[9] = expand<0x1b>(m_round[8], m_round[8]);
            m_round[10] = expand<0x36>(m_round[9], m_round[9]);
        } else {
            static_assert(ROUNDS == 14);
            m_round[1] = load(key + BLOCK);
            m_round[2] = expand<0x01>(m_round[0], m_round[1]);
            m_round[3] = expandOdd(m_round[1], m_round[2]);
            m_round[4] = expand<0x02>(m_round[2], m_round[3]);
            m_round[5] = expandOdd(m_round[3], m_round[4]);
            m_round[6] = expand<0x04>(m_round[4], m_round[5]);
            m_round[7] = expandOdd(m_round[5], m_round[6]);
            m_round[8] = expand<0x08>(m_round[6], m_round[7]);
            m_round[9] = expandOdd(m_round[7], m_round[8]);
            m_round[10] = expand<0x10>(m_round[8], m_round[9]);
            m_round[11] = expandOdd(m_round[9], m_round[10]);
            m_round[12] = expand<0x20>(m_round[10], m_round[11]);
            m_round[13] = expandOdd(m_round[11], m_round[12]);
            m_round[14] = expand<0x40>(m_round[12], m_round[13]);
        }
    }

    Block enter(Block block) const { return block ^ m_round[0]; }

    // Inlined, so that the blocks stay in registers between the steps of a MAC chain.
    template <size_t N>
    [[gnu::always_inline]] void encrypt(Block* v, const Block* post) const {
        Block last[N];
        for (size_t n = 0; n < N; ++n) last[n] = m_round[ROUNDS] ^ post[n];
        for (int r = 1; r < ROUNDS; ++r) {
            for (size_t n = 0; n < N; ++n) v[n] = _mm_aesenc_si128(v[n], m_round[r]);
        }
        for (size_t n = 0; n < N; ++n) v[n] = _mm_aesenclast_si128(v[n], last[n]);
    }

private:
    // w0, w0^w1, w0^w1^w2, w0^w1^w2^w3 of the round key four words back.
    static Block prefixXor(Block key) {
        key = key ^ _mm_slli_si128(key, 4);
        return key ^ _mm_slli_si128(key, 8);
    }
    // The next round key from the one four words back and the last one: its last word rotated, substituted
    // and XORed with the round constant.
    template <int RCON>
    static Block expand(Block fourWordsBack, Block last) {
        return prefixXor(fourWordsBack) ^ _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, RCON), 0xff);
    }
    // AES-256's round keys in between: the last word substituted only.
    static Block expandOdd(Block fourWordsBack, Block last) {
        return prefixXor(fourWordsBack) ^ _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, 0), 0xaa);
    }

    Block m_round[ROUNDS + 1];
};

// OpenSSL's own block function on its key schedule, for CPUs without AES-NI. Entering changes nothing.
class Portable_Blocks {
public:
    explicit Portable_Blocks(const AES_KEY& schedule) : m_schedule(schedule) {}
    Block enter(Block block) const { return block; }
    template <size_t N>
    void encrypt(Block* v, const Block* post) const {
        for (size_t n = 0; n < N; ++n) {
            uint8_t bytes[BLOCK];
            store(bytes, v[n]);
            AES_encrypt(bytes, bytes, &m_schedule);
            v[n] = load(bytes) ^ post[n];
        }
    }

private:
    const AES_KEY& m_schedule;
};

// AES-NI is used when the CPU has it and the expansion and rounds above give OpenSSL's result (FIPS-197's
// plaintext under a 128-bit and a 256-bit key).
bool aesniAgreesWithOpenSsl() {
    if (!__builtin_cpu_supports("aes")) return false;
    uint8_t key[32], plain[BLOCK];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < BLOCK; ++i) plain[i] = static_cast<uint8_t>(i * 0x11);
    const Block zero = _mm_setzero_si128();
    for (const int bits : {128, 256}) {
        AES_KEY schedule;
        if (AES_set_encrypt_key(key, bits, &schedule) != 0) return false;
        uint8_t expected[BLOCK], got[BLOCK];
        AES_encrypt(plain, expected, &schedule);
        Block v;
        if (bits == 128) {
            const Aesni_Blocks<10> aes(key);
            v = aes.enter(load(plain));
            aes.encrypt<1>(&v, &zero);
        } else {
            const Aesni_Blocks<14> aes(key);
            v = aes.enter(load(plain));
            aes.encrypt<1>(&v, &zero);
        }
        store(got, v);
        if (std::memcmp(expected, got, BLOCK) != 0) return false;
    }
    return true;
}

std::atomic<bool> g_portableOnly{false};

bool useAesni() {
    static const bool fits = aesniAgreesWithOpenSsl();
    return fits && !g_portableOnly.load(std::memory_order_relaxed);
}

// One running OMAC^t (CMAC over the tweak block [t] followed by the message), advanced one block per step so
// that it can share the steps of the other MACs and of the keystream.
struct Omac_Chain {
    Block in;                       // the next block into the cipher, entered; after the last step, the MAC
    const uint8_t* data = nullptr;  // the message bytes not yet in `in`
    size_t left = 0;
    bool done = false;

    // `tweakEncrypted` is E([t]); an empty message is the tweak block alone, which is then the last block.
    template <class Aes>
    void start(const Aes& aes, Block tweakEncrypted, int tweak, const uint8_t* message, size_t length, Block b,
               Block p) {
        data = message;
        left = length;
        in = aes.enter(length == 0 ? load(kTweak[tweak]) ^ b : tweakEncrypted ^ take(b, p));
    }
    // What the coming step XORs into its result: the next message block, entered, or nothing when the step
    // makes the MAC.
    template <class Aes>
    Block post(const Aes& aes, Block b, Block p) {
        if (left == 0) {
            done = true;
            return _mm_setzero_si128();
        }
        return aes.enter(take(b, p));
    }

private:
    // The next message block; the last one masked with b when full, else padded and masked with p.
    Block take(Block b, Block p) {
        if (left > BLOCK) {
            const Block block = load(data);
            data += BLOCK;
            left -= BLOCK;
            return block;
        }
        const Block block = left == BLOCK ? load(data) ^ b : loadLast(data, left) ^ p;
        left = 0;
        return block;
    }
};

// The big-endian 128-bit CTR counter from the nonce's MAC: block i of the keystream encrypts start + i.
class Counter {
public:
    explicit Counter(Block start) { toNumber(start, m_hi, m_lo); }
    Block at(size_t i) const {
        const uint64_t lo = m_lo + i;
        return fromNumber(m_hi + (lo < m_lo ? 1 : 0), lo);
    }

private:
    uint64_t m_hi = 0, m_lo = 0;
};

// EAX (OMAC + CTR) of one packet under one key. Independent blocks (the MACs of nonce, header and payload,
// and the keystream) go through the cipher side by side, so that the rounds of the one dependent chain
// (nonce MAC, first keystream block, then the payload's MAC) overlap with the rest instead of waiting for it;
// no step carries a block nobody uses but at the end of a batch.
template <class Aes>
class Eax_Packet {
public:
    // Inlined like the cipher's rounds, so that the round keys and the MACs' first blocks stay in registers.
    template <class Key>
    [[gnu::always_inline]] Eax_Packet(const Key& key, const Key_Nonce& kn, const uint8_t* header, size_t header_length)
        : m_aes(key) {
        Block tweaks[3] = {m_aes.enter(load(kTweak[0])), m_aes.enter(load(kTweak[1])), m_aes.enter(load(kTweak[2]))};
        const Block none[3] = {};
        m_aes.template encrypt<3>(tweaks, none);
        m_b = doubleBlock(tweaks[0]);
        m_p = doubleBlock(m_b);
        m_payloadTweak = tweaks[2];
        m_nonceMac.start(m_aes, tweaks[0], 0, kn.nonce(), kn.nonce_length(), m_b, m_p);
        m_headerMac.start(m_aes, tweaks[1], 1, header, header_length, m_b, m_p);
    }

    // Encrypts the payload in place. Once the nonce's MAC is known the keystream is made and applied a little
    // ahead of the payload's MAC, which runs over the ciphertext one block per step, its last step XORing in
    // the other two MACs to give the tag.
    void seal(uint8_t* payload, size_t length, uint8_t* tag) {
        const Block none = _mm_setzero_si128();
        while (!m_nonceMac.done && !m_headerMac.done) {
            Block v[2] = {m_nonceMac.in, m_headerMac.in};
            const Block post[2] = {m_nonceMac.post(m_aes, m_b, m_p), m_headerMac.post(m_aes, m_b, m_p)};
            m_aes.template encrypt<2>(v, post);
            m_nonceMac.in = v[0];
            m_headerMac.in = v[1];
        }
        // The longer of the two goes on alone.
        for (Omac_Chain* mac : {&m_nonceMac, &m_headerMac}) {
            while (!mac->done) {
                const Block post = mac->post(m_aes, m_b, m_p);
                m_aes.template encrypt<1>(&mac->in, &post);
            }
        }
        const Block nonceMac = m_nonceMac.in;
        const Block others = nonceMac ^ m_headerMac.in;
        if (length == 0) {
            Block v = m_aes.enter(load(kTweak[2]) ^ m_b);
            m_aes.template encrypt<1>(&v, &others);
            writeTag(tag, v);
            return;
        }
        const size_t blocks = (length + BLOCK - 1) / BLOCK;
        const Counter counter(nonceMac);
        // The first keystream block goes with the second only; then each step of the payload's MAC, which folds
        // in ciphertext block k + 1, has the next two keystream blocks beside it until the keystream is made.
        // More blocks beside a step would delay it: this CPU's AES unit takes a new block's round only about
        // every half of a round's latency.
        Block last = none;  // the last block as the MAC takes it, once encrypted
        Block v[2] = {m_aes.enter(nonceMac), m_aes.enter(counter.at(1))};
        const Block post[2] = {};
        m_aes.template encrypt<2>(v, post);
        Block in = m_aes.enter(m_payloadTweak ^ encryptBlock(payload, length, blocks, 0, v[0]));
        if (blocks > 1) last = encryptBlock(payload, length, blocks, 1, v[1]);
        size_t k = 0, made = 2;
        for (; made < blocks; ++k) {
            Block w[3] = {in, m_aes.enter(counter.at(made)), m_aes.enter(counter.at(made + 1))};
            // Block k + 1 is not the last one here: that one is made at the earliest in this step.
            const Block posts[3] = {m_aes.enter(load(payload + (k + 1) * BLOCK)), none, none};
            m_aes.template encrypt<3>(w, posts);
            in = w[0];
            last = encryptBlock(payload, length, blocks, made++, w[1]);
            if (made < blocks) last = encryptBlock(payload, length, blocks, made++, w[2]);
        }
        for (; k < blocks; ++k) {
            const Block step = k + 2 < blocks    ? m_aes.enter(load(payload + (k + 1) * BLOCK))
                               : k + 2 == blocks ? m_aes.enter(last)
                                                 : others;
            m_aes.template encrypt<1>(&in, &step);
        }
        writeTag(tag, in);
    }

    // Checks the tag over the ciphertext, then decrypts in place; a refused payload is not written to. The
    // MACs are independent of each other and of the keystream, so they run side by side, and once the nonce's
    // MAC is known the first keystream blocks are made two beside each step of the payload's MAC and held
    // until the check.
    bool open(uint8_t* payload, size_t length, const uint8_t* tag) {
        static_assert(TAG_LENGTH == 8);
        m_payloadMac.start(m_aes, m_payloadTweak, 2, payload, length, m_b, m_p);
        const size_t blocks = (length + BLOCK - 1) / BLOCK;
        const size_t held = std::min(blocks, HELD_BLOCKS);
        const Block none = _mm_setzero_si128();
        Block stream[HELD_BLOCKS];
        while (!m_nonceMac.done) {
            const bool header = !m_headerMac.done, mac = !m_payloadMac.done;
            Block v[3] = {m_nonceMac.in, m_headerMac.in, m_payloadMac.in};
            const Block post[3] = {m_nonceMac.post(m_aes, m_b, m_p), header ? m_headerMac.post(m_aes, m_b, m_p) : none,
                                   mac ? m_payloadMac.post(m_aes, m_b, m_p) : none};
            m_aes.template encrypt<3>(v, post);
            m_nonceMac.in = v[0];
            if (header) m_headerMac.in = v[1];
            if (mac) m_payloadMac.in = v[2];
        }
        const Counter counter(m_nonceMac.in);
        while (!m_headerMac.done) {
            const bool mac = !m_payloadMac.done;
            Block v[2] = {m_headerMac.in, m_payloadMac.in};
            const Block post[2] = {m_headerMac.post(m_aes, m_b, m_p), mac ? m_payloadMac.post(m_aes, m_b, m_p) : none};
            m_aes.template encrypt<2>(v, post);
            m_headerMac.in = v[0];
            if (mac) m_payloadMac.in = v[1];
        }
        size_t made = 0;
        while (!m_payloadMac.done && made < held) {
            Block v[3] = {m_payloadMac.in, m_aes.enter(counter.at(made)), m_aes.enter(counter.at(made + 1))};
            const Block post[3] = {m_payloadMac.post(m_aes, m_b, m_p), none, none};
            m_aes.template encrypt<3>(v, post);
            m_payloadMac.in = v[0];
            for (size_t i = 1; i < 3 && made < held; ++i) stream[made++] = v[i];
        }
        while (!m_payloadMac.done) {
            const Block post = m_payloadMac.post(m_aes, m_b, m_p);
            m_aes.template encrypt<1>(&m_payloadMac.in, &post);
        }
        for (; made < held; made += 4) makeKeystream(counter, made, stream + made, held - made);
        // All eight tag bytes are compared, whatever the first difference.
        const Block computed = m_nonceMac.in ^ m_headerMac.in ^ m_payloadMac.in;
        const Block given = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tag));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(computed, given)) & 0xff) != 0xff) return false;
        for (size_t k = 0; k < held; ++k) {
            xorInto(payload + k * BLOCK, stream[k], std::min(BLOCK, length - k * BLOCK));
        }
        for (size_t k = held; k < blocks; k += 4) {
            Block v[4];
            const size_t n = makeKeystream(counter, k, v, blocks - k);
            for (size_t i = 0; i < n; ++i) {
                const size_t at = (k + i) * BLOCK;
                xorInto(payload + at, v[i], std::min(BLOCK, length - at));
            }
        }
        return true;
    }

private:
    // Keystream blocks first, first + 1, ... into out: min(4, wanted) of them, which it returns.
    size_t makeKeystream(const Counter& counter, size_t first, Block* out, size_t wanted) const {
        const Block none[4] = {};
        Block v[4];
        for (size_t i = 0; i < 4; ++i) v[i] = m_aes.enter(counter.at(first + i));
        m_aes.template encrypt<4>(v, none);
        const size_t n = std::min<size_t>(4, wanted);
        for (size_t i = 0; i < n; ++i) out[i] = v[i];
        return n;
    }

    // Encrypts block k of the payload with `stream` and gives it as its MAC takes it: the last one masked with
    // b when full, else padded (bytes past the end are zero) and masked with p.
    Block encryptBlock(uint8_t* payload, size_t length, size_t blocks, size_t k, Block stream) const {
        uint8_t* at = payload + k * BLOCK;
        if (k + 1 < blocks) {
            const Block cipher = load(at) ^ stream;
            store(at, cipher);
            return cipher;
        }
        const size_t n = length - k * BLOCK;
        if (n == BLOCK) {
            const Block cipher = load(at) ^ stream;
            store(at, cipher);
            return cipher ^ m_b;
        }
        const Block cipher = loadPartial(at, n) ^ (stream & load(kMask + BLOCK - n));
        storePartial(at, cipher, n);
        return cipher ^ load(kPad + BLOCK - n) ^ m_p;
    }

    static void writeTag(uint8_t* out, Block tag) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out), tag); }

    Aes m_aes;
    Block m_b;             // 2L: mask of a full last block
    Block m_p;             // 4L: mask of a padded last block
    Block m_payloadTweak;  // E([2])
    Omac_Chain m_nonceMac, m_headerMac, m_payloadMac;
};

// Runs `crypt` on the EAX of the packet's key: AES-NI for AES-128 and AES-256 keys when the CPU has it, else
// OpenSSL's block function. Gives 0, or OpenSSL's code for a key length it refuses (then `crypt` is not run).
template <class Crypt>
int withEax(const Key_Nonce& kn, const uint8_t* header, size_t header_length, const Crypt& crypt) {
    if (useAesni() && kn.key_length() == 16) {
        Eax_Packet<Aesni_Blocks<10>> eax(kn.key(), kn, header, header_length);
        crypt(eax);
        return 0;
    }
    if (useAesni() && kn.key_length() == 32) {
        Eax_Packet<Aesni_Blocks<14>> eax(kn.key(), kn, header, header_length);
        crypt(eax);
        return 0;
    }
    AES_KEY schedule;
    if (const int code = AES_set_encrypt_key(kn.key(), static_cast<int>(kn.key_length() * 8), &schedule); code != 0) {
        return code;
    }
    Eax_Packet<Portable_Blocks> eax(schedule, kn, header, header_length);
    crypt(eax);
    return 0;
}

// The holder itself, or the pre-handshake pair of the cipher when it is empty.
template <class Crypt>
int withEax(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
            const Crypt& crypt) {
    if (!keyNonce.empty()) return withEax(keyNonce, header, header_length, crypt);
    return withEax(preHandshakeKeyNonce(cipher), header, header_length, crypt);
}

}  // namespace

Key_Nonce::Key_Nonce(const uint8_t* block, size_t key_length, size_t nonce_length) {
    VL_ASSERT(key_length + nonce_length <= MAX_BLOCK && key_length > 0, "InPacket");
    std::memcpy(m_block.data(), block, key_length + nonce_length);
    m_key_length = static_cast<uint8_t>(key_length);
    m_nonce_length = static_cast<uint8_t>(nonce_length);
}

size_t cipherKeyLength(int32_t cipher) {
    switch (cipher) {
    case AES_128: return 16;
    case AES_256: return 32;
    default: throw std::invalid_argument("unknown value for Protocol_Encryption_Cipher");
    }
}

Key_Nonce preHandshakeKeyNonce(int32_t cipher) {
    const size_t k = cipherKeyLength(cipher);
    return Key_Nonce(kPreHandshake.bytes.data(), k, k);
}

void preparePacketCrypto() {
    useAesni();
}

namespace packet_crypto_testing {
void usePortableAes(bool portable) {
    g_portableOnly.store(portable, std::memory_order_relaxed);
}
}  // namespace packet_crypto_testing

void eaxEncryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, uint8_t* tag) {
    const auto seal = [&](auto& eax) { eax.seal(payload, payload_length, tag); };
    if (const int code = withEax(keyNonce, cipher, header, header_length, seal); code != 0) {
        logMessage("Received Error (1) " + std::to_string(code), logging::LogLevel_CRITICAL, "OutPacket", 0);
    }
}

bool eaxDecryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, const uint8_t* tag) {
    // The MACs run over the ciphertext before the payload is touched: a refused packet keeps its received bytes
    // and may be tried again under other parameters.
    bool opened = false;
    const auto open = [&](auto& eax) { opened = eax.open(payload, payload_length, tag); };
    if (const int code = withEax(keyNonce, cipher, header, header_length, open); code != 0) {
        logMessage("Received Error (2) " + std::to_string(code), logging::LogLevel_CRITICAL, "InPacket", 0);
    }
    return opened;
}

}  // namespace com::velmora
