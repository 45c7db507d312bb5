#include "velmora_common_lib/src/identity_security_level.h"

#include <tomcrypt.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "velmora_common_lib/src/common_crypt_functions.h"

namespace com::velmora {

namespace {

std::atomic<bool> g_stop{false};

constexpr int32_t max_target = 128;

// Level of a 20-byte digest: 8 per leading zero byte plus the trailing zero bits of the first non-zero byte.
int32_t digest_level(const uint8_t* digest) {
    for (int32_t k = 0; k < static_cast<int32_t>(sha1_digest_size); ++k) {
        if (digest[k] != 0) {
            int32_t bits = 0;
            for (uint8_t b = digest[k]; (b & 1) == 0; b >>= 1) {
                ++bits;
            }
            return 8 * k + bits;
        }
    }
    return 8 * static_cast<int32_t>(sha1_digest_size);
}

bool meets_target(const uint8_t* digest, int32_t target) {
    target = std::clamp(target, 0, max_target);
    int32_t n = target / 8;
    int32_t m = target % 8;
    for (int32_t i = 0; i < n; ++i) {
        if (digest[i] != 0) {
            return false;
        }
    }
    return m == 0 || (digest[n] & ((1u << m) - 1)) == 0;
}

// Hashes the key text once, then each counter from a copy of that state, so a counter costs only the digits.
class Counter_Hasher {
public:
    explicit Counter_Hasher(const std::string& public_key_text) {
        sha1_init(&m_Prefix);
        sha1_process(&m_Prefix, reinterpret_cast<const unsigned char*>(public_key_text.data()),
                     public_key_text.size());
    }

    void digest(uint64_t counter, uint8_t* out) const {
        char digits[20];
        auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
        hash_state state = m_Prefix;
        sha1_process(&state, reinterpret_cast<const unsigned char*>(digits), static_cast<unsigned long>(end - digits));
        sha1_done(&state, out);
    }

private:
    hash_state m_Prefix;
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
    return meets_target(digest, target);
}

uint64_t improve_security_level(const std::string& public_key_text, uint64_t start_counter, int32_t target) {
    g_stop.store(false, std::memory_order_relaxed);
    const Counter_Hasher hasher(public_key_text);
    uint64_t counter = start_counter == 0 ? 1 : start_counter;
    uint64_t best_counter = counter;
    int32_t best_level = -1;
    uint8_t digest[sha1_digest_size];
    for (;; ++counter) {
        hasher.digest(counter, digest);
        if (meets_target(digest, target)) {
            return counter;
        }
        int32_t level = digest_level(digest);
        if (level > best_level) {
            best_level = level;
            best_counter = counter;
        }
        if (g_stop.load(std::memory_order_relaxed)) {
            return best_counter;
        }
    }
}

void stop_security_level_search() {
    g_stop.store(true, std::memory_order_relaxed);
}

}  // namespace com::velmora

