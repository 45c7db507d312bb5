#include "velmora_common_lib/src/identity_security_level.h"

// The low-level SHA-1 calls are the ones that run from a saved state without the EVP layer's per-call cost.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "velmora_common_lib/src/common_crypt_functions.h"

namespace com::velmora {

namespace {

std::atomic<bool> g_stop{false};

constexpr int32_t max_target = 128;

// Level of a 20-byte digest: 8 per leading zero byte plus the trailing zero bits of the first non-zero byte,
// which is the count of trailing zero bits of the digest read as a little-endian number.
int32_t digest_level(const uint8_t* digest) {
    for (int32_t k = 0; k < static_cast<int32_t>(sha1_digest_size); k += 4) {
        uint32_t word = static_cast<uint32_t>(digest[k]) | static_cast<uint32_t>(digest[k + 1]) << 8 |
                        static_cast<uint32_t>(digest[k + 2]) << 16 | static_cast<uint32_t>(digest[k + 3]) << 24;
        if (word != 0) return 8 * k + __builtin_ctz(word);
    }
    return 8 * static_cast<int32_t>(sha1_digest_size);
}

int32_t clamped(int32_t target) {
    return std::clamp(target, 0, max_target);
}

// Hashes the key text once, then each counter from a copy of that state, so a counter costs only the digits
// (one compression for a key text of the usual length). OpenSSL's SHA-1 uses the CPU's SHA instructions
// where there are some.
class Counter_Hasher {
public:
    explicit Counter_Hasher(const std::string& public_key_text) {
        SHA1_Init(&m_Prefix);
        SHA1_Update(&m_Prefix, public_key_text.data(), public_key_text.size());
    }

    void digest(uint64_t counter, uint8_t* out) const {
        char digits[20];
        auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
        SHA_CTX state = m_Prefix;
        SHA1_Update(&state, digits, static_cast<size_t>(end - digits));
        SHA1_Final(out, &state);
    }

private:
    SHA_CTX m_Prefix;
};

void counter_digest(const std::string& public_key_text, uint64_t counter, uint8_t* out) {
    Counter_Hasher(public_key_text).digest(counter, out);
}

}  // namespace

int32_t identity_security_level(const std::string& public_key_text, uint64_t counter) {
    uint8_t digest[sha1_digest_size];
    counter_digest(public_key_text, counter, digest);
    return digest_level(digest);
}

bool has_security_level(const std::string& public_key_text, uint64_t counter, int32_t target) {
    uint8_t digest[sha1_digest_size];
    counter_digest(public_key_text, counter, digest);
    return digest_level(digest) >= clamped(target);
}

uint64_t improve_security_level(const std::string& public_key_text, uint64_t start_counter, int32_t target) {
    // Written only when set, so searches on several threads do not bounce the flag's cache line.
    if (g_stop.load(std::memory_order_relaxed)) g_stop.store(false, std::memory_order_relaxed);
    const Counter_Hasher hasher(public_key_text);
    uint64_t counter = start_counter == 0 ? 1 : start_counter;
    uint64_t best_counter = counter;
    int32_t best_level = -1;
    target = clamped(target);
    uint8_t digest[sha1_digest_size];
    for (;; ++counter) {
        hasher.digest(counter, digest);
        const int32_t level = digest_level(digest);
        if (level >= target) {
            return counter;
        }
        if (level > best_level) {
            best_level = level;
            best_counter = counter;
        }
        if (g_stop.load(std::memory_order_relaxed)) {
            return best_counter;
        }
    }
}

uint64_t find_security_level_counter(const std::string& public_key_text, uint64_t start_counter, int32_t target) {
    const Counter_Hasher hasher(public_key_text);
    target = clamped(target);
    uint8_t digest[sha1_digest_size];
    for (uint64_t counter = start_counter == 0 ? 1 : start_counter;; ++counter) {
        hasher.digest(counter, digest);
        if (digest_level(digest) >= target) {
            return counter;
        }
    }
}

void stop_security_level_search() {
    g_stop.store(true, std::memory_order_relaxed);
}

}  // namespace com::velmora

