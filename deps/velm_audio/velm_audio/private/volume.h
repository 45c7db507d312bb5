// The gain of one node of the sound mixer tree. Control threads set it at any time; the mixing thread
// applies it to every block it fills, gliding to a new value over the ramp time instead of jumping. The
// settings are records replaced as a whole, and a record that dies on the mixing thread goes to the
// process-wide Release_Pool, so the mixing thread never frees memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "velm_audio/velm_audio/private/release_pool.h"

namespace com::velmora::audio::playback {

// The channels of a block that a gain touches: the block has `channel_count` interleaved channels, and
// `channels[0 .. selected_count)` (ascending) are the ones the fill wrote.
struct Channel_Record {
    int32_t channel_count = 0;
    int32_t selected_count = 0;
    int32_t channels[32] = {};
};

class Volume {
public:
    struct Volume_Settings {
        Volume_Settings(float target_value, float rate_value) : target(target_value), rate(rate_value) {}
        float target;             // the factor the gain moves to
        std::atomic<float> rate;  // change per second while gliding, 0 when not; cleared when a glide ends
    };

    // `all_channels` true scales every sample; false only the record's selected channels. A `ramp_ms` of 0
    // makes every change immediate.
    Volume(int32_t sample_rate, bool all_channels, int64_t ramp_ms);
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // The factor the gain is set to (the glide's end).
    float get_gain() const;

    // Sets the factor, clamped to [-32, 32]; NaN and the current target change nothing. The glide starts
    // from the gain last applied; `immediate` (or a ramp of 0) jumps at the next block.
    void set_gain(bool immediate, float value);

    // Scales `sample_count` interleaved samples (frames x record.channel_count) in place; mixing thread only.
    // A gain of 0 clears the whole block, a gain of 1 leaves it alone, louder results saturate.
    void apply_gain(const Channel_Record& record, int32_t sample_count, int16_t* block);

    // The gain reached by the last apply_gain.
    float current() const { return m_current.load(std::memory_order_relaxed); }

private:
    using Kernel_Constant = void (*)(const Channel_Record&, int32_t, int16_t*, float);
    using Kernel_Glide = void (*)(const Channel_Record&, int32_t, int16_t*, float, float);

    Release_Pool::Ptr<Volume_Settings> settings_reference() const;

    mutable std::mutex m_settings_mutex;
    Release_Pool::Ptr<Volume_Settings> m_settings;
    std::atomic<float> m_current{1.0f};
    int64_t m_ramp_ms;
    int32_t m_sample_rate;
    Kernel_Constant m_constant;
    Kernel_Glide m_glide;
};

// The kernels, also used by benchmarks: scale by a constant factor in 1/512 steps, or glide from `start`
// by `increment` per frame. `selected` false touches every sample.
void apply_constant_gain(const Channel_Record& record, int32_t sample_count, int16_t* block, float gain,
                         bool selected);
void apply_glide_gain(const Channel_Record& record, int32_t sample_count, int16_t* block, float start,
                      float increment, bool selected);

}  // namespace com::velmora::audio::playback
