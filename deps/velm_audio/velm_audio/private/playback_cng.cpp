/*
 * Fills silent device blocks with pink noise. `process_device_block` pulls 16 samples at a time
 * from `generate_pink_block`, whose state sits in plain members and so must not be advanced from
 * two threads at once. `set_option` touches none of that state: it hands over the flag, the level
 * and the gain, each through its own atomic.
 */
#include "velm_audio/velm_audio/private/playback_cng.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <system_error>

#include "velm_audio/velm_audio/private/audio_helpers.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora::audio::playback {

namespace {

std::atomic<uint32_t> g_generators{0};

// The first half of each table; the second half mirrors it with the sign flipped (T[63 - i] = -T[i]).
constexpr int16_t kTableA[32] = {-2839, 2036, -2173, 2702, -2830, 2045, -2164, 2711, -2735, 2141, -2069,
                                 2807,  -2726, 2150, -2060, 2816, -2846, 2030, -2180, 2696, -2837, 2039,
                                 -2171, 2705,  -2741, 2134, -2075, 2800, -2732, 2143, -2066, 2809};
constexpr int16_t kTableB[32] = {-14, -7, 4, 11, -20, -13, -2, 4,  -11, -3,  7,  14, -17, -10, 0, 8,
                                 -16, -9, 2, 9,  -22, -15, -4, 2, -13, -5, 5, 12, -19, -12, -1, 6};

int32_t table(const int16_t (&half)[32], uint32_t i)
{
    // Bits above the low six are ignored, so callers may pass the shifted register unmasked. Index
    // 63 gives -half[0] and index 32 gives -half[31].
    i &= 63;
    return i < 32 ? half[i] : -half[63 - i];
}

bool is(std::string_view text, const char* name, size_t length) { return text == std::string_view(name, length); }

}  // namespace

Cng::Cng() : m_shift(0x5EEED1F5u + g_generators.fetch_add(1)) {}

const std::array<int16_t, 16>& Cng::generate_pink_block()
{
    for (uint32_t k = 0; k < 16; ++k) {
        // Odd k picks bit 0x800, k = 2, 6, 10 and 14 pick 0x400, 4 and 12 pick 0x200, and 8 picks
        // 0x100. Slot 0 serves the eight lower bits by block number: block 6 has one trailing zero
        // and picks 0x40. Block 0 has no set bit to count from and updates nothing.
        const uint32_t bit = k == 0 ? (m_counter == 0 ? 0u : 0x80u >> std::countr_zero(static_cast<uint32_t>(m_counter)))
                                    : 0x800u >> std::countr_zero(k);
        const bool s = (m_shift >> 31) != 0;
        // `m_dec` takes the bit's old value before `m_inc` may flip it, so their difference holds
        // +bit, -bit or 0 until that bit's next turn. Bit 0x800 lasts 2 samples and 0x400 lasts 4,
        // so a flip moves the sum by 4096 in either octave. Rises and falls of a bit alternate,
        // which keeps the sum from drifting out of 16 bits.
        m_dec = (m_dec & ~bit) | (m_inc & bit);
        if (s) m_inc ^= bit;
        m_accumulator = static_cast<int32_t>(static_cast<uint32_t>(m_accumulator) + m_inc - m_dec);
        m_shift = (m_shift << 1) ^ (s ? 0x46000001u : 0u);
        m_noise[k] = static_cast<int16_t>(table(kTableA, m_shift) + table(kTableB, m_shift >> 6) + m_accumulator);
    }
    ++m_counter;
    return m_noise;
}

void Cng::process_device_block(uint64_t count, int16_t* samples, int32_t channels, uint32_t* fill_mask)
{
    if (!m_enabled.load()) return;
    for (uint64_t i = 0; i < count; ++i)
        if (samples[i] != 0) return;
    const float gain = m_gain.load();
    for (uint64_t at = 0; at < count; at += 16) {
        const auto& noise = generate_pink_block();
        const uint64_t n = std::min<uint64_t>(16, count - at);
        for (uint64_t i = 0; i < n; ++i) {
            const float v = static_cast<float>(noise[i]) * gain + static_cast<float>(samples[at + i]);
            const float clamped = std::clamp(v, -32768.0f, 32767.0f);
            // The clamp must come first, because converting an out-of-range float to an integer is
            // undefined. The cast drops the fraction, so 2.9 becomes 2.
            samples[at + i] = static_cast<int16_t>(clamped);
        }
    }
    // Stops at 32 channels, since the mask has 32 bits and a longer shift is undefined.
    for (int32_t c = 0; c < channels && c < 32; ++c) *fill_mask |= 1u << c;
}

uint32_t Cng::set_option(const char* name, size_t name_length, const char* value, size_t value_length)
{
    if (is("comfort_noise_volume_db", name, name_length)) {
        std::error_code error;
        const float level = strings::parse_number<float>(value, value_length, error, 10);
        // Returns before either store, so a bad number leaves the old level and gain in force.
        if (error) return ERROR_sound_internal_preprocessor;
        m_level.exchange(level);
        float gain = 0.0f;
        // The refused level stays stored and `level_db` reports it; only the gain falls to 0.
        if (decibel_to_volume(&gain, level) != 0) gain = 0.0f;
        m_gain.exchange(gain);
        return 0;
    }
    if (is("comfort_noise_enabled", name, name_length)) {
        const std::string_view v(value, value_length);
        m_enabled.exchange(v == "1" || v == "true");
        return 0;
    }
    return ERROR_parameter_invalid;
}

}  // namespace com::velmora::audio::playback
