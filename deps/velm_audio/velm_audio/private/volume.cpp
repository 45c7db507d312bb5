/*
 * Scales blocks of 16-bit samples by a gain that either holds or glides to a new target. Control
 * threads publish target and rate as a fresh record, swapped in under a mutex. For each block the
 * mixing thread picks up the current record, glides or applies a constant factor, and stores the
 * gain it reached, from which the rate of the next glide is worked out.
 */
#include "velm_audio/velm_audio/private/volume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "velm_audio/velm_audio/private/audio_helpers.h"

namespace com::velmora::audio::playback {

namespace {

// Rounds half away from zero to an integer: floor(x + 0.5) above zero, ceil(x - 0.5) otherwise, written
// without a branch so the kernels' loops vectorise.
inline int32_t round_half_away(float x) { return static_cast<int32_t>(x + std::copysign(0.5f, x)); }

bool selects_all(const Channel_Record& record) { return record.selected_count >= record.channel_count; }

void constant_all(const Channel_Record& record, int32_t n, int16_t* block, float gain)
{
    apply_constant_gain(record, n, block, gain, false);
}
void constant_selected(const Channel_Record& record, int32_t n, int16_t* block, float gain)
{
    apply_constant_gain(record, n, block, gain, true);
}
void glide_all(const Channel_Record& record, int32_t n, int16_t* block, float start, float increment)
{
    apply_glide_gain(record, n, block, start, increment, false);
}
void glide_selected(const Channel_Record& record, int32_t n, int16_t* block, float start, float increment)
{
    apply_glide_gain(record, n, block, start, increment, true);
}

}  // namespace

// The products are always saturated: for factors within [0, 1] that changes nothing, and it keeps negative
// or large factors from wrapping.
void apply_constant_gain(const Channel_Record& record, int32_t n, int16_t* block, float gain, bool selected)
{
    // Fixed point with 9 fraction bits: 0.5 becomes 256, and a sample of 1000 gives 256000 >> 9 =
    // 500. The shift rounds down, so -3 gives -2. Within set_gain's limit of 32 the factor is at
    // most 16384 in size, which fits 16 bits.
    const auto q = static_cast<int32_t>(static_cast<int16_t>(round_half_away(512.0f * gain)));
    if (!selected || selects_all(record)) {
        for (int32_t i = 0; i < n; ++i) block[i] = clamp_sample((block[i] * q) >> 9);
        return;
    }
    const int32_t channels = record.channel_count;
    if (channels <= 0) return;
    for (int32_t f = 0; f + channels <= n; f += channels)
        for (int32_t k = 0; k < record.selected_count; ++k) {
            int16_t& s = block[f + record.channels[k]];
            s = clamp_sample((s * q) >> 9);
        }
}

void apply_glide_gain(const Channel_Record& record, int32_t n, int16_t* block, float start, float increment,
                      bool selected)
{
    const int32_t channels = record.channel_count;
    if (channels <= 0) return;
    const bool all = !selected || selects_all(record);
    float g = start;
    for (int32_t f = 0; f + channels <= n; f += channels) {
        if (all) {
            for (int32_t c = 0; c < channels; ++c)
                block[f + c] = clamp_sample(round_half_away(block[f + c] * g));
        } else {
            for (int32_t k = 0; k < record.selected_count; ++k) {
                int16_t& s = block[f + record.channels[k]];
                s = clamp_sample(round_half_away(s * g));
            }
        }
        // One factor serves every scaled channel of a frame. Gliding from 0 by 0.25 over four
        // frames applies 0, 0.25, 0.5 and 0.75; the end value is where the next block starts.
        g += increment;
    }
}

Volume::Volume(int32_t sample_rate, bool all_channels, int64_t ramp_ms)
    : m_settings(Release_Pool::instance().make<Volume_Settings>(1.0f, 0.0f)),
      m_ramp_ms(ramp_ms),
      m_sample_rate(sample_rate),
      m_constant(all_channels ? constant_all : constant_selected),
      m_glide(all_channels ? glide_all : glide_selected)
{
}

Release_Pool::Ptr<Volume::Volume_Settings> Volume::settings_reference() const
{
    // Locked just long enough to copy the pointer; the reference then keeps the record alive while
    // set_gain puts another in its place.
    std::lock_guard lock(m_settings_mutex);
    return m_settings;
}

float Volume::get_gain() const { return settings_reference()->value.target; }

void Volume::set_gain(bool immediate, float value)
{
    if (std::isnan(value)) return;
    value = std::clamp(value, -32.0f, 32.0f);
    // A repeated target keeps the present record, so a glide under way goes on even if `immediate`
    // is set.
    if (get_gain() == value) return;
    float rate = 0.0f;
    // Change per second: going from 1 to 0 with a ramp of 200 ms gives -1 * 1000 / 200 = -5.
    if (!immediate && m_ramp_ms != 0)
        rate = (value - current()) * 1000.0f / static_cast<float>(m_ramp_ms);
    auto fresh = Release_Pool::instance().make<Volume_Settings>(value, rate);
    {
        std::lock_guard lock(m_settings_mutex);
        std::swap(m_settings, fresh);
    }
    // `fresh` now holds the old record; dropping it here parks it in the pool if it was the last reference.
}

void Volume::apply_gain(const Channel_Record& record, int32_t n, int16_t* block)
{
    const auto settings = settings_reference();
    Volume_Settings& s = settings->value;
    const float target = s.target;
    const float rate = s.rate.load(std::memory_order_relaxed);
    const float current = m_current.load(std::memory_order_relaxed);

    if (rate != 0.0f && record.channel_count > 0) {
        const int32_t frames = n / record.channel_count;
        // Less than one frame leaves the glide where it is and would divide by zero below.
        if (frames <= 0) return;
        // At -5 per second, 480 frames at 48000 Hz move the gain by -0.05.
        const float step = rate * static_cast<float>(frames) / static_cast<float>(m_sample_rate);
        float end;
        if (std::fabs(step) > std::fabs(target - current)) {
            end = target;
            // Clears the rate in the record this block started with; if set_gain has swapped in
            // another meanwhile, the new glide is unaffected.
            s.rate.store(0.0f, std::memory_order_relaxed);
        } else {
            end = current + step;
        }
        // Spreads the change over the whole block, a shortened last step included, so the gain
        // does not stop moving partway.
        m_glide(record, n, block, current, (end - current) / static_cast<float>(frames));
        m_current.store(end, std::memory_order_relaxed);
        return;
    }

    if (target == 0.0f) {
        if (n > 0) std::memset(block, 0, static_cast<size_t>(n) * sizeof(int16_t));
    } else if (target != 1.0f) {
        m_constant(record, n, block, target);
    }
    m_current.store(target, std::memory_order_relaxed);
}

}  // namespace com::velmora::audio::playback
