// Comfort noise of a device mixer: when it is on and a rendered block is digital silence, the block is filled
// with pink noise at a set level and every channel is marked written, so the listener hears a faint steady
// floor between talk bursts and the device gets data for every period. The noise comes from a 32-bit shift
// register driving twelve octave bits (each updated half as often as the one above) plus two small tables of
// white noise, 16 samples at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "velm_audio/velm_audio/private/sound_channel_mixer.h"

namespace com::velmora::audio::playback {

class Cng final : public I_Dsp {
public:
    // Starts off, at -60 dB. Each generator seeds its shift register with the number made before it, so two
    // devices never play the same noise.
    Cng();
    // A generator whose shift register starts at `shift_register` (reproducible noise for tests).
    explicit Cng(uint32_t shift_register) : m_shift(shift_register) {}

    // Leaves a block with any non-zero sample alone; fills a silent one with noise x gain (saturated) and sets
    // the low `channels` bits of the mask. Off: nothing changes. Sound device thread.
    void process_device_block(uint64_t count, int16_t* samples, int32_t channels, uint32_t* fill_mask) override;

    // "comfort_noise_volume_db": a decimal level (2305 when it is not a number; above 30 dB the noise goes
    // silent); "comfort_noise_enabled": on for exactly "1" or "true". Any other name: 1538.
    uint32_t set_option(const char* name, size_t name_length, const char* value, size_t value_length) override;

    bool enabled() const { return m_enabled.load(); }
    float level_db() const { return m_level.load(); }
    float gain() const { return m_gain.load(); }

    // The next 16 noise samples (before the gain).
    const std::array<int16_t, 16>& generate_pink_block();

    // The generator state, for inspection.
    uint32_t shift_register() const { return m_shift; }
    uint32_t inc() const { return m_inc; }
    uint32_t dec() const { return m_dec; }
    int32_t accumulator() const { return m_accumulator; }
    uint8_t block_counter() const { return m_counter; }

private:
    uint32_t m_shift;
    uint32_t m_inc = 0xCCC;
    uint32_t m_dec = 0xCCC;
    int32_t m_accumulator = 0;
    uint8_t m_counter = 0;
    std::array<int16_t, 16> m_noise{};
    std::atomic<bool> m_enabled{false};
    std::atomic<float> m_level{-60.0f};
    std::atomic<float> m_gain{0.001f};
};

}  // namespace com::velmora::audio::playback
