/*
 * Turns a PulseAudio channel map into speaker bits and moves interleaved samples from ascending
 * bit order into the device's channel order. speakerLayoutOf translates the positions through
 * speakerBitOf, rejects maps it cannot express, and writes the permutation as cycles ended by 255.
 * reorderFrames takes that list, folds it into a lookup table and rearranges a buffer in place. No
 * state is kept between calls, so the caller must pass the list together with the channel count of
 * the map it came from.
 */
#include "velm_audio/velm_audio/private/pulseaudio/pulse_speaker_layout.h"

#include <algorithm>

namespace com::velmora::audio::pulse {

// The numeric order of these bits decides a speaker's place in the pipeline's frame, so changing a
// value moves samples as well as mask bits. It differs from the order of the cases: rear center
// (0x100) sorts after rear left and right (0x10, 0x20).
uint32_t speakerBitOf(pa_channel_position_t position)
{
    switch (position) {
    case PA_CHANNEL_POSITION_MONO: return 0x40000000;
    case PA_CHANNEL_POSITION_FRONT_LEFT: return 0x1;
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return 0x2;
    case PA_CHANNEL_POSITION_FRONT_CENTER: return 0x4;
    case PA_CHANNEL_POSITION_REAR_CENTER: return 0x100;
    case PA_CHANNEL_POSITION_REAR_LEFT: return 0x10;
    case PA_CHANNEL_POSITION_REAR_RIGHT: return 0x20;
    case PA_CHANNEL_POSITION_LFE: return 0x8;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return 0x40;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return 0x80;
    case PA_CHANNEL_POSITION_SIDE_LEFT: return 0x200;
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return 0x400;
    case PA_CHANNEL_POSITION_TOP_CENTER: return 0x800;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return 0x1000;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return 0x4000;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return 0x2000;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return 0x8000;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return 0x20000;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return 0x10000;
    default: return 0;
    }
}

Speaker_Layout speakerLayoutOf(const pa_channel_map& map)
{
    Speaker_Layout layout;
    const int count = std::clamp<int>(map.channels, 0, PA_CHANNELS_MAX);
    std::vector<uint32_t> device(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const uint32_t bit = speakerBitOf(map.map[i]);
        // On either failure ok stays false and reorder stays empty, but mask already holds the
        // bits of the channels before the bad one.
        if (bit == 0) {
            layout.error = "This device has unknown speaker. Defaulting to stereo";
            return layout;
        }
        // The bits must be distinct, because position_of finds the first match only and the cycle
        // walk below relies on a one-to-one mapping.
        if (layout.mask & bit) {
            layout.error = "Speaker listed twice. Defaulting to stereo";
            return layout;
        }
        layout.mask |= bit;
        device[static_cast<size_t>(i)] = bit;
    }
    // Index p in sorted is the pipeline's channel p, while index p in device is the device's
    // channel p.
    std::vector<uint32_t> sorted = device;
    std::sort(sorted.begin(), sorted.end());
    auto position_of = [&device](uint32_t bit) {
        return static_cast<int>(std::find(device.begin(), device.end(), bit) - device.begin());
    };

    std::vector<bool> on_cycle(static_cast<size_t>(count), false);
    for (int p = 0; p < count; ++p) {
        if (device[p] == sorted[p] || on_cycle[p])
            continue;
        // Each step goes to the device channel that wants the sample now at c. Device bits 1, 2,
        // 0x10, 0x20, 4, 8 sort to 1, 2, 4, 8, 0x10, 0x20, which gives 2, 4, 255, 3, 5, 255.
        layout.reorder.push_back(static_cast<uint8_t>(p));
        on_cycle[p] = true;
        int c = p;
        do {
            c = position_of(sorted[c]);
            layout.reorder.push_back(static_cast<uint8_t>(c));
            on_cycle[c] = true;
        } while (sorted[c] != device[p]);
        layout.reorder.push_back(255);
    }
    layout.ok = true;
    return layout;
}

namespace {

// With the channel count known at compile time the per-frame copy and gather unroll into plain moves.
template <size_t N>
void gather(const uint8_t* source, int16_t* samples, size_t frames)
{
    for (size_t f = 0; f < frames; ++f) {
        int16_t* out = samples + f * N;
        // Source and target are the same memory, so the frame is copied before its first channel
        // is overwritten.
        int16_t frame[N];
        for (size_t i = 0; i < N; ++i)
            frame[i] = out[i];
        for (size_t i = 0; i < N; ++i)
            out[i] = frame[source[i]];
    }
}

// Fallback for the other channel counts; n must not exceed PA_CHANNELS_MAX, the size of the local
// frame.
void gather_any(const uint8_t* source, size_t n, int16_t* samples, size_t frames)
{
    int16_t frame[PA_CHANNELS_MAX];
    for (size_t f = 0; f < frames; ++f) {
        int16_t* out = samples + f * n;
        std::copy(out, out + n, frame);
        for (size_t i = 0; i < n; ++i)
            out[i] = frame[source[i]];
    }
}

}  // namespace

void reorderFrames(const std::vector<uint8_t>& reorder, int16_t* samples, size_t frames, int32_t channels)
{
    if (reorder.empty() || channels <= 0 || channels > static_cast<int32_t>(PA_CHANNELS_MAX))
        return;
    // A cycle c0, c1, ..., ck says: device channel c(m+1) takes the pipeline's sample at c(m), and c0 the one
    // at ck. Turned once into a gather table (device channel <- pipeline channel), each frame then costs one
    // copy and one gather of its channels.
    uint8_t source[PA_CHANNELS_MAX];
    // Starting from the identity leaves channels that are on no cycle where they are.
    for (int32_t i = 0; i < channels; ++i)
        source[i] = static_cast<uint8_t>(i);
    // The list 2, 4, 255, 3, 5, 255 with six channels turns the table into 0, 1, 4, 5, 2, 3. A
    // last cycle without its 255 ends at the end of the list.
    for (size_t start = 0; start < reorder.size();) {
        size_t end = start;
        while (end < reorder.size() && reorder[end] != 255)
            ++end;
        if (end > start) {
            for (size_t m = start + 1; m < end; ++m)
                if (reorder[m] < static_cast<uint32_t>(channels))
                    source[reorder[m]] = reorder[m - 1];
            if (reorder[start] < static_cast<uint32_t>(channels))
                source[reorder[start]] = reorder[end - 1];
        }
        start = end + 1;
    }
    switch (channels) {
    case 3: gather<3>(source, samples, frames); break;
    case 4: gather<4>(source, samples, frames); break;
    case 6: gather<6>(source, samples, frames); break;
    case 8: gather<8>(source, samples, frames); break;
    default: gather_any(source, static_cast<size_t>(channels), samples, frames); break;
    }
}

}  // namespace com::velmora::audio::pulse
