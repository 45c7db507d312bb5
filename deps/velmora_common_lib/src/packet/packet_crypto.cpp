#include "velmora_common_lib/src/packet/packet_crypto.h"

// The per-packet key schedule comes from OpenSSL's block interface, which 3.0 marks deprecated but keeps.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <immintrin.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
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

// A block in an SSE register (GCC and Clang XOR these with ^).
using Block = __m128i;

inline Block load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, Block v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The last `n` (1-16) bytes of a message as a block: as is when full, else followed by 0x80 and zeros.
inline Block loadLast(const uint8_t* p, size_t n) {
    if (n == BLOCK) return load(p);
    uint8_t padded[BLOCK] = {};
    std::memcpy(padded, p, n);
    padded[n] = 0x80;
    return load(padded);
}

// data[0, n) ^= the first n (1-16) bytes of `stream`.
inline void xorInto(uint8_t* data, Block stream, size_t n) {
    if (n == BLOCK) {
        store(data, load(data) ^ stream);
        return;
    }
    uint8_t bytes[BLOCK];
    store(bytes, stream);
    for (size_t i = 0; i < n; ++i) data[i] ^= bytes[i];
}

// The block as a big-endian 128-bit number (high, low) and back.
inline void toNumber(Block block, uint64_t& hi, uint64_t& lo) {
    hi = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(block)));
    lo = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(block, block))));
}
inline Block fromNumber(uint64_t hi, uint64_t lo) {
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)), static_cast<long long>(__builtin_bswap64(hi)));
}

// Doubling in GF(2^128) as CMAC derives its subkeys.
Block doubleBlock(Block block) {
    uint64_t hi, lo;
    toNumber(block, hi, lo);
    const uint64_t reduce = 0x87 & (0 - (hi >> 63));
    return fromNumber((hi << 1) | (lo >> 63), (lo << 1) ^ reduce);
}

// Loaded at offset 16 - n: n bytes of 0xff then zeros (kMask), and 0x80 at byte n (kPad).
constexpr uint8_t kMask[2 * BLOCK] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t kPad[2 * BLOCK] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};

// The constant first block of OMAC^t: t as a 16-byte big-endian number.
constexpr uint8_t kTweak[3][BLOCK] = {{0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};

// AES-NI rounds on OpenSSL's key schedule (ROUNDS: 10 for AES-128, 14 for AES-256): up to four independent
// blocks go through the rounds side by side, so a step costs about the latency of one block.
// `aesniFitsOpenSslSchedule` checks once per process that the schedule's layout is the one the instructions take.
template <int ROUNDS>
class Aesni_Blocks {
public:
    explicit Aesni_Blocks(const AES_KEY& schedule) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(schedule.rd_key);
        for (int i = 0; i <= ROUNDS; ++i) m_round[i] = load(bytes + BLOCK * i);
    }
    // Inlined, so that the blocks stay in registers between the steps of a MAC chain.
    template <size_t N>
    [[gnu::always_inline]] void encrypt(Block* v) const {
        for (size_t n = 0; n < N; ++n) v[n] = v[n] ^ m_round[0];
        for (int r = 1; r < ROUNDS; ++r) {
            for (size_t n = 0; n < N; ++n) v[n] = _mm_aesenc_si128(v[n], m_round[r]);
        }
        for (size_t n = 0; n < N; ++n) v[n] = _mm_aesenclast_si128(v[n], m_round[ROUNDS]);
    }

private:
    Block m_round[ROUNDS + 1];
};

// OpenSSL's own block function on the same schedule, for CPUs without AES-NI.
class Portable_Blocks {
public:
    explicit Portable_Blocks(const AES_KEY& schedule) : m_schedule(schedule) {}
    template <size_t N>
    void encrypt(Block* v) const {
        for (size_t n = 0; n < N; ++n) {
            uint8_t bytes[BLOCK];
            store(bytes, v[n]);
            AES_encrypt(bytes, bytes, &m_schedule);
            v[n] = load(bytes);
        }
    }

private:
    const AES_KEY& m_schedule;
};

// Encrypts the first n (0-4) blocks of `v` side by side.
template <class Aes>
void encryptLanes(const Aes& aes, Block* v, size_t n) {
    switch (n) {
    case 1: aes.template encrypt<1>(v); break;
    case 2: aes.template encrypt<2>(v); break;
    case 3: aes.template encrypt<3>(v); break;
    case 4: aes.template encrypt<4>(v); break;
    default: break;
    }
}

// AES-NI is used when the CPU has it and gives OpenSSL's result on OpenSSL's schedule (FIPS-197's key and
// plaintext, both key sizes).
bool aesniFitsOpenSslSchedule() {
    if (!__builtin_cpu_supports("aes")) return false;
    const uint8_t key[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const uint8_t plain[BLOCK] = {0x32, 0x43, 0xf6, 0xa8, 0x88, 0x5a, 0x30, 0x8d,
                                  0x31, 0x31, 0x98, 0xa2, 0xe0, 0x37, 0x07, 0x34};
    for (const int bits : {128, 256}) {
        AES_KEY schedule;
        if (AES_set_encrypt_key(key, bits, &schedule) != 0) return false;
        uint8_t expected[BLOCK], got[BLOCK];
        AES_encrypt(plain, expected, &schedule);
        Block v = load(plain);
        if (bits == 128) {
            Aesni_Blocks<10>(schedule).encrypt<1>(&v);
        } else {
            Aesni_Blocks<14>(schedule).encrypt<1>(&v);
        }
        store(got, v);
        if (std::memcmp(expected, got, BLOCK) != 0) return false;
    }
    return true;
}

std::atomic<bool> g_portableOnly{false};

bool useAesni() {
    static const bool fits = aesniFitsOpenSslSchedule();
    return fits && !g_portableOnly.load(std::memory_order_relaxed);
}

// One running OMAC^t (CMAC over the tweak block followed by the message), advanced one block per step so that
// it can share the steps of the other MACs and of the keystream.
struct Omac_Chain {
    Block value;
    const uint8_t* data = nullptr;
    size_t left = 0;
    bool done = true;

    // `tweakEncrypted` is E([t]); an empty message is the tweak block alone, which is then the last block.
    void start(Block tweakEncrypted, int tweak, const uint8_t* message, size_t length) {
        done = false;
        if (length == 0) {
            value = _mm_setzero_si128();
            data = kTweak[tweak];
            left = BLOCK;
        } else {
            value = tweakEncrypted;
            data = message;
            left = length;
        }
    }
    // The next block to encrypt: chaining value XOR message block, the last one padded and masked.
    Block next(Block b, Block p) {
        if (left > BLOCK) {
            const Block in = value ^ load(data);
            data += BLOCK;
            left -= BLOCK;
            return in;
        }
        done = true;
        return value ^ loadLast(data, left) ^ (left == BLOCK ? b : p);
    }
};

// The big-endian 128-bit CTR counter, starting at the nonce's MAC.
class Counter {
public:
    explicit Counter(Block start) { toNumber(start, m_hi, m_lo); }
    Block next() {
        const Block block = fromNumber(m_hi, m_lo);
        if (++m_lo == 0) ++m_hi;
        return block;
    }

private:
    uint64_t m_hi = 0, m_lo = 0;
};

// EAX (OMAC + CTR) of one packet under one key schedule. Every step sends the next block of each running MAC
// and of the keystream through the cipher together.
template <class Aes>
class Eax_Packet {
public:
    Eax_Packet(const AES_KEY& schedule, const Key_Nonce& kn, const uint8_t* header, size_t header_length)
        : m_aes(schedule) {
        Block tweaks[3] = {load(kTweak[0]), load(kTweak[1]), load(kTweak[2])};
        m_aes.template encrypt<3>(tweaks);
        m_b = doubleBlock(tweaks[0]);
        m_p = doubleBlock(m_b);
        m_payloadTweak = tweaks[2];
        m_nonceMac.start(tweaks[0], 0, kn.nonce(), kn.nonce_length());
        m_headerMac.start(tweaks[1], 1, header, header_length);
    }

    // Encrypts the payload in place. Each step makes the keystream block after the one just used and advances
    // the payload's MAC over the ciphertext block just made, which stays in a register.
    void seal(uint8_t* payload, size_t length, uint8_t* tag) {
        runNonceMac();
        if (length == 0) {
            m_payloadMac.start(m_payloadTweak, 2, payload, 0);
            while (step(&m_payloadMac, nullptr)) {}
            writeTag(tag);
            return;
        }
        Counter counter(m_nonceMac.value);
        Block stream = counter.next();
        if (m_headerMac.done) {
            m_aes.template encrypt<1>(&stream);
        } else {
            step(nullptr, &stream);
        }
        Block mac = m_payloadTweak;
        const size_t blocks = (length + BLOCK - 1) / BLOCK;
        for (size_t k = 0; k < blocks; ++k) {
            uint8_t* at = payload + k * BLOCK;
            const size_t n = std::min(BLOCK, length - k * BLOCK);
            Block in;
            if (n == BLOCK) {
                const Block cipher = load(at) ^ stream;
                store(at, cipher);
                in = mac ^ cipher ^ (k + 1 == blocks ? m_b : _mm_setzero_si128());
            } else {
                // Ciphertext bytes past the end are zero, so the padding goes in as a constant.
                uint8_t bytes[BLOCK] = {};
                std::memcpy(bytes, at, n);
                const Block cipher = load(bytes) ^ (stream & load(kMask + BLOCK - n));
                store(bytes, cipher);
                std::memcpy(at, bytes, n);
                in = mac ^ cipher ^ load(kPad + BLOCK - n) ^ m_p;
            }
            // After the last block the second lane makes a keystream block nobody uses: cheaper than a branch.
            Block lanes[2] = {in, counter.next()};
            m_aes.template encrypt<2>(lanes);
            mac = lanes[0];
            stream = lanes[1];
        }
        m_payloadMac.value = mac;
        while (step(nullptr, nullptr)) {}  // a header longer than the payload
        writeTag(tag);
    }

    // Checks the tag over the ciphertext, then decrypts in place; a refused payload is not written to. The
    // first blocks of keystream are made beside the MACs and held until the check.
    bool open(uint8_t* payload, size_t length, const uint8_t* tag) {
        m_payloadMac.start(m_payloadTweak, 2, payload, length);
        const size_t blocks = (length + BLOCK - 1) / BLOCK;
        const size_t held = std::min(blocks, HELD_BLOCKS);
        Block stream[HELD_BLOCKS];
        std::optional<Counter> counter;
        size_t made = 0;
        for (;;) {
            Block v[4];
            Omac_Chain* chains[3];
            size_t macs = 0;
            for (Omac_Chain* mac : {&m_nonceMac, &m_headerMac, &m_payloadMac}) {
                if (!mac->done) chains[macs++] = mac;
            }
            for (size_t i = 0; i < macs; ++i) v[i] = chains[i]->next(m_b, m_p);
            const size_t first = made;
            size_t n = macs;
            if (counter) {
                for (; n < 4 && made < held; ++n, ++made) v[n] = counter->next();
            }
            if (n == 0) break;
            encryptLanes(m_aes, v, n);
            for (size_t i = 0; i < macs; ++i) chains[i]->value = v[i];
            for (size_t i = macs; i < n; ++i) stream[first + i - macs] = v[i];
            if (!counter && m_nonceMac.done) counter.emplace(m_nonceMac.value);
        }
        uint8_t computed[TAG_LENGTH];
        writeTag(computed);
        if (CRYPTO_memcmp(computed, tag, TAG_LENGTH) != 0) return false;
        for (size_t k = 0; k < held; ++k) {
            xorInto(payload + k * BLOCK, stream[k], std::min(BLOCK, length - k * BLOCK));
        }
        for (size_t k = held; k < blocks; k += 4) {
            Block v[4];
            const size_t n = std::min<size_t>(4, blocks - k);
            for (size_t i = 0; i < n; ++i) v[i] = counter->next();
            encryptLanes(m_aes, v, n);
            for (size_t i = 0; i < n; ++i) {
                const size_t at = (k + i) * BLOCK;
                xorInto(payload + at, v[i], std::min(BLOCK, length - at));
            }
        }
        return true;
    }

private:
    // One step of `mac` (when given and running), of one keystream block (when given, encrypted in place) and of
    // the header's MAC while it runs. False when there was nothing to do.
    bool step(Omac_Chain* mac, Block* stream) {
        Block v[3];
        Omac_Chain* chains[2];
        size_t macs = 0;
        if (!m_headerMac.done) chains[macs++] = &m_headerMac;
        if (mac != nullptr && !mac->done) chains[macs++] = mac;
        for (size_t i = 0; i < macs; ++i) v[i] = chains[i]->next(m_b, m_p);
        if (stream != nullptr) v[macs] = *stream;
        const size_t n = macs + (stream != nullptr ? 1 : 0);
        if (n == 0) return false;
        encryptLanes(m_aes, v, n);
        for (size_t i = 0; i < macs; ++i) chains[i]->value = v[i];
        if (stream != nullptr) *stream = v[macs];
        return true;
    }

    // Runs the nonce's MAC (and the header's beside it) to the nonce's end: the keystream starts from it.
    void runNonceMac() {
        while (!m_nonceMac.done) {
            // With the header's MAC done, its lane encrypts a block nobody uses: cheaper than a branch.
            const bool header = !m_headerMac.done;
            Block v[2] = {m_nonceMac.next(m_b, m_p), header ? m_headerMac.next(m_b, m_p) : m_b};
            m_aes.template encrypt<2>(v);
            m_nonceMac.value = v[0];
            if (header) m_headerMac.value = v[1];
        }
    }

    void writeTag(uint8_t* out) const {
        uint8_t bytes[BLOCK];
        store(bytes, m_nonceMac.value ^ m_headerMac.value ^ m_payloadMac.value);
        std::memcpy(out, bytes, TAG_LENGTH);
    }

    Aes m_aes;
    Block m_b;             // 2L: mask of a full last block
    Block m_p;             // 4L: mask of a padded last block
    Block m_payloadTweak;  // E([2])
    Omac_Chain m_nonceMac, m_headerMac, m_payloadMac;
};

// The key schedule of a packet's key: 0, or OpenSSL's code for a refused key length.
int scheduleKey(const Key_Nonce& kn, AES_KEY& out) {
    return AES_set_encrypt_key(kn.key(), static_cast<int>(kn.key_length() * 8), &out);
}

// The holder itself, or the pre-handshake pair when it is empty.
const Key_Nonce& effectiveKeyNonce(const Key_Nonce& keyNonce, int32_t cipher, Key_Nonce& storage) {
    if (!keyNonce.empty()) return keyNonce;
    storage = preHandshakeKeyNonce(cipher);
    return storage;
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
    Key_Nonce storage;
    const Key_Nonce& kn = effectiveKeyNonce(keyNonce, cipher, storage);
    AES_KEY schedule;
    if (const int code = scheduleKey(kn, schedule); code != 0) {
        logMessage("Received Error (1) " + std::to_string(code), logging::LogLevel_CRITICAL, "OutPacket", 0);
        return;
    }
    if (useAesni() && schedule.rounds == 10) {
        Eax_Packet<Aesni_Blocks<10>>(schedule, kn, header, header_length).seal(payload, payload_length, tag);
    } else if (useAesni()) {
        Eax_Packet<Aesni_Blocks<14>>(schedule, kn, header, header_length).seal(payload, payload_length, tag);
    } else {
        Eax_Packet<Portable_Blocks>(schedule, kn, header, header_length).seal(payload, payload_length, tag);
    }
}

bool eaxDecryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, const uint8_t* tag) {
    Key_Nonce storage;
    const Key_Nonce& kn = effectiveKeyNonce(keyNonce, cipher, storage);
    AES_KEY schedule;
    if (const int code = scheduleKey(kn, schedule); code != 0) {
        logMessage("Received Error (2) " + std::to_string(code), logging::LogLevel_CRITICAL, "InPacket", 0);
        return false;
    }
    // The MACs run over the ciphertext before the payload is touched: a refused packet keeps its received bytes
    // and may be tried again under other parameters.
    if (useAesni() && schedule.rounds == 10) {
        return Eax_Packet<Aesni_Blocks<10>>(schedule, kn, header, header_length).open(payload, payload_length, tag);
    }
    if (useAesni()) {
        return Eax_Packet<Aesni_Blocks<14>>(schedule, kn, header, header_length).open(payload, payload_length, tag);
    }
    return Eax_Packet<Portable_Blocks>(schedule, kn, header, header_length).open(payload, payload_length, tag);
}

}  // namespace com::velmora
