// A planar view of multichannel audio that owns nothing: a channel count, a number of samples per channel,
// and either one contiguous block holding the channels one after another or one pointer per channel.
#pragma once

#include <cstddef>

namespace com::velmora::audio {

template <typename T>
class Deinterleaved_View {
public:
    Deinterleaved_View() = default;

    // Channels one after another in one block: channel i starts at `planar + i * samples_per_channel`.
    Deinterleaved_View(T* planar, size_t samples_per_channel, size_t channels)
        : m_planar(planar), m_samples(samples_per_channel), m_channels(channels)
    {
    }

    // One pointer per channel; the pointer array must outlive the view.
    Deinterleaved_View(T* const* channel_pointers, size_t samples_per_channel, size_t channels)
        : m_pointers(channel_pointers), m_samples(samples_per_channel), m_channels(channels)
    {
    }

    size_t num_channels() const { return m_channels; }
    size_t samples_per_channel() const { return m_samples; }
    // The first sample of channel `i` (below num_channels()).
    T* channel(size_t i) const { return m_pointers ? m_pointers[i] : m_planar + i * m_samples; }

private:
    T* m_planar = nullptr;
    T* const* m_pointers = nullptr;
    size_t m_samples = 0;
    size_t m_channels = 0;
};

}  // namespace com::velmora::audio
