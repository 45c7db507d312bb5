/*
 * Converts interleaved 16-bit samples from one speaker layout to another. A factory compares the
 * two layout masks and picks one converter class; its constructor turns the masks into channel
 * indices, gains or a small mixing program, and convert then only applies these to each frame.
 * Counts and capacities are in samples over all channels, not in frames, and a target too small
 * for the whole input is refused before a sample is written. Several converters fill only part of
 * each target frame and leave the other channels as they were in the buffer, so the mask handed
 * back through the written argument belongs to the result. That mask counts channel positions
 * within the frame (bit 0 is the first channel), not speaker bits.
 */
#include "velm_audio/velm_audio/private/channel_converter.h"

#include <algorithm>
#include <cstring>

#include "velm_audio/velm_audio/private/audio_helpers.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {

// Exact equality: a mask with the front pair and one more speaker, such as a low-frequency one, is
// not stereo and takes the surround roads.
bool is_stereo(uint32_t mask) { return mask == LAYOUT_SPEAKER_STEREO || mask == LAYOUT_HEADPHONE_STEREO; }

// Holds only when every bit of the argument is present, so a call with a combined mask asks for
// both speakers of a pair, not for either.
bool has(uint32_t mask, uint32_t speaker) { return (mask & speaker) == speaker; }

// Both sides must come from the same pair: a front left together with a headphone right does not
// count.
bool has_front_pair(uint32_t mask)
{
    return has(mask, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT) ||
           has(mask, SPEAKER_HEADPHONE_LEFT | SPEAKER_HEADPHONE_RIGHT);
}

// The left and right channel of a layout's front pair: where both pairs exist, the headphone pair (its
// bits are higher, so its indices are) wins.
int front_left_index(uint32_t mask)
{
    // Taking the larger index also covers a layout with only one of the two pairs, as long as an
    // absent speaker's index lies below any real one.
    return std::max(speaker_channel_index(SPEAKER_FRONT_LEFT, mask), speaker_channel_index(SPEAKER_HEADPHONE_LEFT, mask));
}
int front_right_index(uint32_t mask)
{
    return std::max(speaker_channel_index(SPEAKER_FRONT_RIGHT, mask),
                    speaker_channel_index(SPEAKER_HEADPHONE_RIGHT, mask));
}

// The written-channel set of a front pair; both channels must exist (the choice rules guarantee it).
uint32_t front_pair_channels(int left, int right)
{
    // A negative index would make the shifts below undefined, so a caller must have established
    // with has_front_pair that the layout has the pair.
    VL_ASSERT(left >= 0 && right >= 0, "");
    // Left at index 0 and right at index 1 give 0b11; left at 2 and right at 3 give 0b1100.
    return (1u << left) | (1u << right);
}

// A mask of the lowest channels: 6 gives 0x3F. The case of 32 is separate because shifting a
// 32-bit value by its full width is undefined.
uint32_t low_bits(int count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u; }

// A sample times a gain, in single precision, truncated toward zero and saturated.
inline int16_t scale(float value) { return clamp_sample(static_cast<int32_t>(value)); }

// Rounds down, so samples of an incomplete last frame are left out: 11 samples of 2 channels are 5
// frames. The channel count must not be zero.
inline size_t frames_of(size_t input_count, int channels) { return input_count / static_cast<size_t>(channels); }

}  // namespace

// The order of the tests matters: equal masks and stereo pairs are settled first, so the later
// branches can rely on the layouts really differing. Whatever is neither stereo nor mono counts as
// surround, even a mask with a single speaker. The destination only has a say when a mono or
// stereo source goes to such a surround target.
std::unique_ptr<Channel_Converter> create_channel_converter(uint32_t s, uint32_t t, Mono_Speaker_Destination d)
{
    // An empty mask has no channels, and the converters divide by channel counts, so no converter
    // is made and the caller gets null.
    if (s == 0 || t == 0) return nullptr;
    if (s == t) return std::make_unique<ChannelConverter_NoConverting>(s, t, d);
    if (is_stereo(s)) {
        // Speaker stereo and headphone stereo differ in their mask bits but both hold left then
        // right, so a plain copy is enough.
        if (is_stereo(t)) return std::make_unique<ChannelConverter_NoConverting>(s, t, d);
        if (t == LAYOUT_MONO) return std::make_unique<ChannelConverter_StereoToMono>(s, t, d);
        // Spreading over all speakers is tested before the front pair; otherwise a target that has
        // a front pair would never get the spread.
        if (d == MONO_DESTINATION_ALL) return std::make_unique<ChannelConverter_StereoToSurround>(s, t, d);
        if (has_front_pair(t)) return std::make_unique<ChannelConverter_StereoToFrontLeftRight>(s, t, d);
        // Reached when the target has no complete front pair. The converter may still find left
        // and right speakers elsewhere, such as at the back; when one side has none, its convert
        // fails.
        return std::make_unique<ChannelConverter_StereoToSurround>(s, t, d);
    }
    if (s == LAYOUT_MONO) {
        if (is_stereo(t)) return std::make_unique<ChannelConverter_MonoToStereo>(s, t, d);
        // A request for the centre on a target without a centre speaker is not an error: it falls
        // through to the front pair, and without one to the spread over the channels.
        if (d == MONO_DESTINATION_CENTER && has(t, SPEAKER_FRONT_CENTER))
            return std::make_unique<ChannelConverter_MonoToCenter>(s, t, d);
        if (d == MONO_DESTINATION_ALL) return std::make_unique<ChannelConverter_MonoToSurround>(s, t, d);
        if (has_front_pair(t)) return std::make_unique<ChannelConverter_MonoToFrontLeftRight>(s, t, d);
        return std::make_unique<ChannelConverter_MonoToSurround>(s, t, d);
    }
    if (is_stereo(t)) return std::make_unique<ChannelConverter_SurroundToStereo>(s, t, d);
    if (t == LAYOUT_MONO) {
        // The low-frequency channel needs a class of its own because it must stay out of both the
        // sum and the divisor.
        if (has(s, SPEAKER_LOW_FREQUENCY)) return std::make_unique<ChannelConverter_SurroundWithLFEToMono>(s, t, d);
        return std::make_unique<ChannelConverter_SurroundWithoutLFEToMono>(s, t, d);
    }
    return std::make_unique<ChannelConverter_SurroundConvert>(s, t, d);
}

// ---- NoConverting -----------------------------------------------------------------------------------

ChannelConverter_NoConverting::ChannelConverter_NoConverting(uint32_t s, uint32_t t, Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d)
{
    // Every channel of the target is copied, so the lowest bits are set for the whole frame: 0b11
    // for stereo.
    m_written_channels = low_bits(count_channel_mask_bits(t));
}

bool ChannelConverter_NoConverting::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                            uint32_t* written) const
{
    const int channels = count_channel_mask_bits(m_target_mask);
    // Rounded down to whole frames, so the copy never ends in the middle of one. The target's
    // channel count serves for the source too, since the factory picks this class only for layouts
    // with equally many channels.
    const size_t samples = frames_of(count, channels) * static_cast<size_t>(channels);
    if (capacity < samples) return false;
    // memcpy must not be given null pointers even for zero bytes, so an empty input skips it and
    // still succeeds.
    if (samples != 0) std::memcpy(out, in, samples * sizeof(int16_t));
    *written = m_written_channels;
    return true;
}

// ---- Mono sources ------------------------------------------------------------------------------------

ChannelConverter_MonoToStereo::ChannelConverter_MonoToStereo(uint32_t s, uint32_t t, Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d)
{
    m_written_channels = 0b11;
}

bool ChannelConverter_MonoToStereo::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                            uint32_t* written) const
{
    // A mono source has one sample per frame, so the count is also the number of frames and the
    // output needs twice as many samples.
    if (capacity < 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[i];
    }
    *written = m_written_channels;
    return true;
}

// Puts the mono signal on the centre speaker alone at full level. The factory has checked that the
// target has one; the index is used unchecked in convert.
ChannelConverter_MonoToCenter::ChannelConverter_MonoToCenter(uint32_t s, uint32_t t, Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d),
      m_channel_count(count_channel_mask_bits(t)),
      m_center_channel_index(speaker_channel_index(SPEAKER_FRONT_CENTER, t))
{
    VL_ASSERT(m_center_channel_index >= 0, "");
    m_written_channels = 1u << m_center_channel_index;
}

bool ChannelConverter_MonoToCenter::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                            uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    if (capacity < count * n) return false;
    // Only the centre position of each frame is stored. The other channels keep what the buffer
    // held before, which is why the written mask has a single bit.
    for (size_t i = 0; i < count; ++i) out[i * n + m_center_channel_index] = in[i];
    *written = m_written_channels;
    return true;
}

// Both front channels get the mono signal at full level; the factory reaches this class only for
// targets with a complete front pair.
ChannelConverter_MonoToFrontLeftRight::ChannelConverter_MonoToFrontLeftRight(uint32_t s, uint32_t t,
                                                                             Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d),
      m_channel_count(count_channel_mask_bits(t)),
      m_left_channel_index(front_left_index(t)),
      m_right_channel_index(front_right_index(t))
{
    m_written_channels = front_pair_channels(m_left_channel_index, m_right_channel_index);
}

bool ChannelConverter_MonoToFrontLeftRight::convert(size_t count, const int16_t* in, size_t capacity,
                                                    int16_t* out, uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    if (capacity < count * n) return false;
    for (size_t i = 0; i < count; ++i) {
        out[i * n + m_left_channel_index] = in[i];
        out[i * n + m_right_channel_index] = in[i];
    }
    *written = m_written_channels;
    return true;
}

// Spreads the mono signal with a gain that keeps the sum over the sharing channels at twice the
// input, as if it had been played on two speakers: 4 channels get 0.5 each.
ChannelConverter_MonoToSurround::ChannelConverter_MonoToSurround(uint32_t s, uint32_t t, Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d), m_channel_count(count_channel_mask_bits(t))
{
    const bool lfe = has(t, SPEAKER_LOW_FREQUENCY);
    // The low-frequency channel leaves the divisor only above two channels, so the divisor never
    // reaches zero. Six channels with a low-frequency one share by 5, a gain of 0.4.
    const int shared = m_channel_count - ((m_channel_count > 2 && lfe) ? 1 : 0);
    m_gain = 2.0f / static_cast<float>(shared);
    m_written_channels = low_bits(m_channel_count);
    if (lfe) m_written_channels &= ~(1u << speaker_channel_index(SPEAKER_LOW_FREQUENCY, t));
}

bool ChannelConverter_MonoToSurround::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                              uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    if (capacity < count * n) return false;
    for (size_t i = 0; i < count; ++i) {
        // A one-channel target gets the gain 2, so the product is saturated like every other.
        const int16_t v = scale(static_cast<float>(in[i]) * m_gain);
        for (size_t c = 0; c < n; ++c) out[i * n + c] = v;
    }
    *written = m_written_channels;
    return true;
}

// ---- Stereo sources ----------------------------------------------------------------------------------

ChannelConverter_StereoToMono::ChannelConverter_StereoToMono(uint32_t s, uint32_t t, Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d)
{
    m_written_channels = 0b1;
}

bool ChannelConverter_StereoToMono::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                            uint32_t* written) const
{
    // An odd last sample has no partner and is dropped by the integer division.
    const size_t frames = count / 2;
    if (capacity < frames) return false;
    // The sum is formed in 32 bits, so two samples of 32767 give 65534 and average to 32767
    // without overflow. The division truncates toward zero: -3 and 0 give -1.
    for (size_t i = 0; i < frames; ++i)
        out[i] = clamp_sample((static_cast<int32_t>(in[2 * i]) + in[2 * i + 1]) / 2);
    *written = m_written_channels;
    return true;
}

ChannelConverter_StereoToFrontLeftRight::ChannelConverter_StereoToFrontLeftRight(uint32_t s, uint32_t t,
                                                                                 Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d),
      m_channel_count(count_channel_mask_bits(t)),
      m_left_channel_index(front_left_index(t)),
      m_right_channel_index(front_right_index(t))
{
    // The front channels need not be the first two of the frame, so the mask is built from the
    // indices found above.
    m_written_channels = front_pair_channels(m_left_channel_index, m_right_channel_index);
}

bool ChannelConverter_StereoToFrontLeftRight::convert(size_t count, const int16_t* in, size_t capacity,
                                                      int16_t* out, uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    const size_t frames = count / 2;
    if (capacity < frames * n) return false;
    // Left and right pass through unscaled, and the frame's other channels are not touched.
    for (size_t i = 0; i < frames; ++i) {
        out[i * n + m_left_channel_index] = in[2 * i];
        out[i * n + m_right_channel_index] = in[2 * i + 1];
    }
    *written = m_written_channels;
    return true;
}

// Splits each stereo side evenly over the target's speakers on that side. A six-channel target of
// front pair, centre, low frequency and back pair gets the routes 0, 1, -1, -1, 0, 1 and a gain of
// 0.5 per side, so a left sample of 10000 becomes 5000 at front left and 5000 at back left.
ChannelConverter_StereoToSurround::ChannelConverter_StereoToSurround(uint32_t s, uint32_t t,
                                                                     Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d), m_channel_count(count_channel_mask_bits(t))
{
    constexpr uint32_t left = SPEAKER_FRONT_LEFT | SPEAKER_BACK_LEFT | SPEAKER_FRONT_LEFT_OF_CENTER |
                              SPEAKER_SIDE_LEFT | SPEAKER_TOP_FRONT_LEFT | SPEAKER_TOP_BACK_LEFT |
                              SPEAKER_HEADPHONE_LEFT;
    constexpr uint32_t right = SPEAKER_FRONT_RIGHT | SPEAKER_BACK_RIGHT | SPEAKER_FRONT_RIGHT_OF_CENTER |
                               SPEAKER_SIDE_RIGHT | SPEAKER_TOP_FRONT_RIGHT | SPEAKER_TOP_BACK_RIGHT |
                               SPEAKER_HEADPHONE_RIGHT;
    int lefts = 0, rights = 0, channel = 0;
    // Speakers on neither side, such as the centre or low-frequency one, are never assigned a
    // route below; -1 makes convert pass over them.
    m_routes.fill(-1);
    for (uint32_t b = 0; b < 32; ++b) {
        const uint32_t bit = 1u << b;
        if (!(t & bit)) continue;
        if (bit & left) {
            m_routes[channel] = 0;
            ++lefts;
            m_written_channels |= 1u << channel;
        } else if (bit & right) {
            m_routes[channel] = 1;
            ++rights;
            m_written_channels |= 1u << channel;
        }
        // Advances for every speaker present, routed or not, since channels lie in the frame in
        // the order of their mask bits.
        ++channel;
    }
    // The gain 0 stands for a side without speakers; it avoids a division by zero, and convert
    // recognises it.
    m_left_gain = lefts ? 1.0f / static_cast<float>(lefts) : 0.0f;
    m_right_gain = rights ? 1.0f / static_cast<float>(rights) : 0.0f;
}

bool ChannelConverter_StereoToSurround::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                                uint32_t* written) const
{
    // The exact comparison is sound because the constructor stores a literal zero for a side
    // without speakers. One missing side is enough to refuse, as half of the stereo signal would
    // be lost. Unlike a refusal for lack of capacity, this one also clears the written mask.
    if (m_left_gain == 0.0f || m_right_gain == 0.0f) {
        *written = 0;
        return false;
    }
    const size_t n = static_cast<size_t>(m_channel_count);
    const size_t frames = count / 2;
    if (capacity < frames * n) return false;
    for (size_t i = 0; i < frames; ++i) {
        const int16_t l = scale(static_cast<float>(in[2 * i]) * m_left_gain);
        const int16_t r = scale(static_cast<float>(in[2 * i + 1]) * m_right_gain);
        for (size_t c = 0; c < n; ++c) {
            if (m_routes[c] == 0) out[i * n + c] = l;
            else if (m_routes[c] == 1) out[i * n + c] = r;
        }
    }
    *written = m_written_channels;
    return true;
}

// ---- Surround sources --------------------------------------------------------------------------------

ChannelConverter_SurroundWithLFEToMono::ChannelConverter_SurroundWithLFEToMono(uint32_t s, uint32_t t,
                                                                               Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d),
      m_channel_count(count_channel_mask_bits(s)),
      m_lfe_idx(speaker_channel_index(SPEAKER_LOW_FREQUENCY, s))
{
    VL_ASSERT(m_lfe_idx >= 0, "");
    // A source of the low-frequency speaker alone has nothing to fold into one full-range speaker: silence.
    m_gain = m_channel_count > 1 ? 1.0f / static_cast<float>(m_channel_count - 1) : 0.0f;
    m_written_channels = 0b1;
}

// Averages the full-range channels of each frame. With six channels the five others are summed and
// multiplied by 0.2, so five samples of 1000 give about 1000.
bool ChannelConverter_SurroundWithLFEToMono::convert(size_t count, const int16_t* in, size_t capacity,
                                                     int16_t* out, uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    const size_t frames = count / n;
    if (capacity < frames) return false;
    for (size_t i = 0; i < frames; ++i) {
        // At most 32 channels of 16-bit samples add up to about a million in magnitude, which
        // neither overflows 32 bits nor loses precision when converted to float.
        int32_t sum = 0;
        for (size_t c = 0; c < n; ++c)
            if (static_cast<int32_t>(c) != m_lfe_idx) sum += in[i * n + c];
        out[i] = scale(static_cast<float>(sum) * m_gain);
    }
    *written = m_written_channels;
    return true;
}

ChannelConverter_SurroundWithoutLFEToMono::ChannelConverter_SurroundWithoutLFEToMono(uint32_t s, uint32_t t,
                                                                                     Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d), m_channel_count(count_channel_mask_bits(s))
{
    // The plain average over the channels: four channels give 0.25. The count is at least 1
    // because the factory refuses empty masks.
    m_gain = 1.0f / static_cast<float>(m_channel_count);
    m_written_channels = 0b1;
}

bool ChannelConverter_SurroundWithoutLFEToMono::convert(size_t count, const int16_t* in, size_t capacity,
                                                        int16_t* out, uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    const size_t frames = count / n;
    if (capacity < frames) return false;
    for (size_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (size_t c = 0; c < n; ++c) sum += in[i * n + c];
        out[i] = scale(static_cast<float>(sum) * m_gain);
    }
    *written = m_written_channels;
    return true;
}

// Folds each side's speakers into one output channel by averaging them. Centre speakers belong to
// both masks and count on both sides; the low-frequency speaker is in neither and drops out. Front
// pair, centre, low frequency and back pair give 3 speakers per side and a gain of one third each.
ChannelConverter_SurroundToStereo::ChannelConverter_SurroundToStereo(uint32_t s, uint32_t t,
                                                                     Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d), m_channel_count(count_channel_mask_bits(s))
{
    constexpr uint32_t left = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
                              SPEAKER_FRONT_LEFT_OF_CENTER | SPEAKER_BACK_CENTER | SPEAKER_SIDE_LEFT |
                              SPEAKER_TOP_CENTER | SPEAKER_TOP_FRONT_LEFT | SPEAKER_TOP_FRONT_CENTER |
                              SPEAKER_TOP_BACK_LEFT | SPEAKER_TOP_BACK_CENTER | SPEAKER_HEADPHONE_LEFT |
                              SPEAKER_MONO;
    constexpr uint32_t right = SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_RIGHT |
                               SPEAKER_FRONT_RIGHT_OF_CENTER | SPEAKER_BACK_CENTER | SPEAKER_SIDE_RIGHT |
                               SPEAKER_TOP_CENTER | SPEAKER_TOP_FRONT_CENTER | SPEAKER_TOP_FRONT_RIGHT |
                               SPEAKER_TOP_BACK_CENTER | SPEAKER_TOP_BACK_RIGHT | SPEAKER_HEADPHONE_RIGHT |
                               SPEAKER_MONO;
    int lefts = 0, rights = 0, channel = 0;
    for (uint32_t b = 0; b < 32; ++b) {
        const uint32_t bit = 1u << b;
        if (!(s & bit)) continue;
        // Bit 0 stands for the left output and bit 1 for the right, so a centre speaker gets 3 and
        // one that is left out gets 0. Every source channel receives a route, hence no initial
        // fill.
        uint8_t route = 0;
        if (bit & left) {
            route |= 1;
            ++lefts;
        }
        if (bit & right) {
            route |= 2;
            ++rights;
        }
        m_routes[channel++] = route;
    }
    // A side without any source speaker gets the gain 0 and thus comes out silent. The conversion
    // still succeeds and reports both channels as written.
    m_left_gain = lefts ? 1.0f / static_cast<float>(lefts) : 0.0f;
    m_right_gain = rights ? 1.0f / static_cast<float>(rights) : 0.0f;
    m_written_channels = 0b11;
}

bool ChannelConverter_SurroundToStereo::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                                uint32_t* written) const
{
    const size_t n = static_cast<size_t>(m_channel_count);
    const size_t frames = count / n;
    if (capacity < 2 * frames) return false;
    for (size_t i = 0; i < frames; ++i) {
        int32_t l = 0, r = 0;
        for (size_t c = 0; c < n; ++c) {
            const int32_t v = in[i * n + c];
            if (m_routes[c] & 1) l += v;
            if (m_routes[c] & 2) r += v;
        }
        out[2 * i] = scale(static_cast<float>(l) * m_left_gain);
        out[2 * i + 1] = scale(static_cast<float>(r) * m_right_gain);
    }
    *written = m_written_channels;
    return true;
}

// ---- Surround to surround ----------------------------------------------------------------------------

ChannelConverter_SurroundConvert::ChannelConverter_SurroundConvert(uint32_t s, uint32_t t,
                                                                   Mono_Speaker_Destination d)
    : Channel_Converter(s, t, d),
      m_source_channel_count(count_channel_mask_bits(s)),
      m_target_channel_count(count_channel_mask_bits(t))
{
    // One contribution to a target channel: the index of the source channel in its frame, and its
    // share before the common factor is applied.
    struct Term {
        int source;
        float gain;
    };
    std::vector<std::vector<Term>> terms(static_cast<size_t>(m_target_channel_count));
    int mapped = 0;
    // The target speaker must exist in the target layout, as its index is used unchecked; each
    // call below comes after such a test.
    auto add = [&](uint32_t target_speaker, int source, float gain) {
        terms[static_cast<size_t>(speaker_channel_index(target_speaker, t))].push_back({source, gain});
    };

    // First pass: a speaker found in both layouts goes straight to its counterpart at full share.
    // The low-frequency speaker is carried over only this way.
    for (uint32_t b = 0; b < 32; ++b) {
        const uint32_t bit = 1u << b;
        if ((s & bit) && (t & bit)) {
            add(bit, speaker_channel_index(bit, s), 1.0f);
            ++mapped;
        }
    }

    const bool pair = has_front_pair(t);
    const int L = pair ? front_left_index(t) : -1;
    const int R = pair ? front_right_index(t) : -1;
    auto add_index = [&](int target_channel, int source, float gain) {
        terms[static_cast<size_t>(target_channel)].push_back({source, gain});
    };
    // Second pass: source speakers the target lacks are handed to neighbouring speakers, with
    // shares that add up to 1 per source. Those without a suitable neighbour are dropped.
    for (uint32_t b = 0; b < 32; ++b) {
        const uint32_t bit = 1u << b;
        if (!(s & bit) || (t & bit)) continue;
        const int src = speaker_channel_index(bit, s);
        bool used = true;
        switch (bit) {
        case SPEAKER_FRONT_CENTER:
            if (pair) {
                add_index(L, src, 0.5f);
                add_index(R, src, 0.5f);
            } else {
                used = false;
            }
            break;
        case SPEAKER_BACK_LEFT:
        case SPEAKER_BACK_RIGHT:
            // Both back speakers prefer a single back centre at full share; only without one do
            // they move to the front channel of their own side.
            if (has(t, SPEAKER_BACK_CENTER)) add(SPEAKER_BACK_CENTER, src, 1.0f);
            else if (pair) add_index(bit == SPEAKER_BACK_LEFT ? L : R, src, 1.0f);
            else used = false;
            break;
        case SPEAKER_FRONT_LEFT_OF_CENTER:
        case SPEAKER_FRONT_RIGHT_OF_CENTER: {
            if (!pair) {
                used = false;
                break;
            }
            const bool leftSide = bit == SPEAKER_FRONT_LEFT_OF_CENTER;
            const uint32_t side = leftSide ? SPEAKER_SIDE_LEFT : SPEAKER_SIDE_RIGHT;
            const int front = leftSide ? L : R;
            if (has(t, side)) {
                add(side, src, 0.5f);
                add_index(front, src, 0.5f);
            } else {
                add_index(front, src, 1.0f);
            }
            break;
        }
        case SPEAKER_BACK_CENTER:
            // Needs both back speakers; with just one of them the signal goes to the front pair,
            // so that it does not lean to one side.
            if (has(t, SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT)) {
                add(SPEAKER_BACK_LEFT, src, 0.5f);
                add(SPEAKER_BACK_RIGHT, src, 0.5f);
            } else if (pair) {
                add_index(L, src, 0.5f);
                add_index(R, src, 0.5f);
            } else {
                used = false;
            }
            break;
        case SPEAKER_SIDE_LEFT:
        case SPEAKER_SIDE_RIGHT: {
            if (!pair) {
                used = false;
                break;
            }
            const bool leftSide = bit == SPEAKER_SIDE_LEFT;
            const uint32_t back = leftSide ? SPEAKER_BACK_LEFT : SPEAKER_BACK_RIGHT;
            const int front = leftSide ? L : R;
            // A side speaker lies between front and back, so it is split between the front channel
            // and the back one of its side, or the back centre; with neither, the front takes it
            // whole.
            if (has(t, back)) {
                add(back, src, 0.5f);
                add_index(front, src, 0.5f);
            } else if (has(t, SPEAKER_BACK_CENTER)) {
                add(SPEAKER_BACK_CENTER, src, 0.5f);
                add_index(front, src, 0.5f);
            } else {
                add_index(front, src, 1.0f);
            }
            break;
        }
        // Speakers without a rule, such as low frequency, or a front left that the target lacks,
        // are not mixed in.
        default:
            used = false;
            break;
        }
        // Counts source speakers, not contributions: a centre split over two channels counts once,
        // and a dropped speaker does not count.
        if (used) ++mapped;
    }

    int nonEmpty = 0;
    for (size_t c = 0; c < terms.size(); ++c) {
        if (!terms[c].empty()) {
            ++nonEmpty;
            m_written_channels |= 1u << c;
        }
    }
    // The first channel is written even when nothing feeds it: convert starts there and stores a
    // sum of zero before it moves on, or at the end of an empty program.
    m_written_channels |= 1u;

    if (mapped > 0) {
        // Lowers the level when more source speakers are mixed than target channels receive them.
        // Front pair, centre, low frequency and back pair into front and back pairs: 5 speakers
        // mapped to 4 channels, a factor of 0.8, so front left becomes 0.8 of front left plus 0.4
        // of the centre.
        const float factor = static_cast<float>(nonEmpty) / static_cast<float>(mapped);
        int previous = 0;
        for (size_t c = 0; c < terms.size(); ++c) {
            if (terms[c].empty()) continue;
            // A code with the top bit set ends the current channel and says how many channels to
            // move on; 0x83 goes from channel 0 to 3, leaving 1 and 2 untouched. Source indices
            // and distances are at most 31, so the two kinds of code cannot be confused. A first
            // fed channel other than 0 also needs the move, since convert starts at 0.
            if (c != 0) m_program.push_back({static_cast<uint8_t>(0x80 + (static_cast<int>(c) - previous)), 0.0f});
            previous = static_cast<int>(c);
            for (const Term& term : terms[c]) m_program.push_back({static_cast<uint8_t>(term.source), term.gain * factor});
        }
    }
}

// Runs the mixing program once per frame: plain codes add a weighted source sample to the running
// sum, and move codes store the sum and go to the next fed channel.
bool ChannelConverter_SurroundConvert::convert(size_t count, const int16_t* in, size_t capacity, int16_t* out,
                                               uint32_t* written) const
{
    const size_t sn = static_cast<size_t>(m_source_channel_count);
    const size_t tn = static_cast<size_t>(m_target_channel_count);
    const size_t frames = count / sn;
    if (capacity < frames * tn) return false;
    for (size_t i = 0; i < frames; ++i) {
        const int16_t* src = in + i * sn;
        int16_t* dst = out + i * tn;
        size_t index = 0;
        float sum = 0.0f;
        for (const Mix_Step& step : m_program) {
            if (step.code & 0x80) {
                // The sum may exceed full scale, as with 0.8 plus 0.4 of two loud samples, so it
                // is saturated when stored.
                dst[index] = scale(sum);
                index += step.code & 0x7F;
                sum = 0.0f;
            } else {
                sum += static_cast<float>(src[step.code]) * step.gain;
            }
        }
        // No move code follows the last channel, so its sum is stored here. With an empty program
        // this writes silence to channel 0.
        dst[index] = scale(sum);
    }
    *written = m_written_channels;
    return true;
}

}  // namespace com::velmora::audio
