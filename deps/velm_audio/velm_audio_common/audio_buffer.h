// One block of captured audio (normally 10 ms) on its way through the capture stages. Whatever comes in
// (16-bit or float, interleaved or planar), the buffer holds it planar as floats on the 16-bit scale (full
// scale is +-32768), either keeping the selected input channels or mixing them to one mono channel, so
// every stage can read and write it in its own format without loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace com::velmora::audio {

class I_Audio_Buffer {
public:
    virtual ~I_Audio_Buffer() = default;

    // Switches between keeping the selected channels and mixing them to mono. A change empties the
    // buffer (no frames, no channels, selection 0); setting the current mode keeps the content.
    virtual void set_mono_mix(bool mono) = 0;

    // Replace the content with `sample_count` samples of `channels` channels (at least 1). Samples after
    // the last whole frame are ignored. `selection` picks the input channels: bit i selects channel i, and
    // the single value LAYOUT_MONO selects all. Channel indices from 64 up, with any other selection, throw
    // std::out_of_range. Float samples are limited to [-1, 1] and scaled by 32768.
    virtual void set_from_float(size_t sample_count, const float* samples, uint16_t channels, bool interleaved,
                                uint64_t selection) = 0;
    virtual void set_from_int16(size_t sample_count, const int16_t* samples, uint16_t channels, bool interleaved,
                                uint64_t selection) = 0;

    // Channels of the last input.
    virtual uint16_t input_channel_count() const = 0;
    // Channels held: 1 in mono-mix mode.
    virtual uint16_t channel_count() const = 0;
    virtual uint64_t frame_count() const = 0;

    // Write the content as floats in [-1, 1] or as 16-bit samples (rounded half away from zero). With
    // `expand` the output has the input's channel count, unselected channels silent (a mono mix is spread
    // onto the selected channels at 0.7 when the input had more than one channel); else the held channels.
    // An output capacity (samples) below frames x output channels is a broken invariant.
    virtual void get_as_float(size_t capacity, float* out, bool interleaved, bool expand) const = 0;
    virtual void get_as_int16(size_t capacity, int16_t* out, bool interleaved, bool expand) const = 0;
};

class Audio_Buffer final : public I_Audio_Buffer {
public:
    explicit Audio_Buffer(bool mono_mix) : m_mono_mix(mono_mix) {}

    void set_mono_mix(bool mono) override;
    void set_from_float(size_t sample_count, const float* samples, uint16_t channels, bool interleaved,
                        uint64_t selection) override;
    void set_from_int16(size_t sample_count, const int16_t* samples, uint16_t channels, bool interleaved,
                        uint64_t selection) override;
    uint16_t input_channel_count() const override { return m_input_channel_count; }
    uint16_t channel_count() const override { return m_mono_mix ? 1 : m_channel_count; }
    uint64_t frame_count() const override { return m_frame_count; }
    void get_as_float(size_t capacity, float* out, bool interleaved, bool expand) const override;
    void get_as_int16(size_t capacity, int16_t* out, bool interleaved, bool expand) const override;

    // The planar content, channel after channel, each frame_count() long; for the sample-rate converter.
    const std::vector<float>& samples() const { return m_samples; }
    // Replaces the content by `planar` holding `frames` frames of each held channel.
    void assign_samples(std::vector<float>&& planar, uint64_t frames);

private:
    template <typename T>
    void fill(size_t sample_count, const T* samples, uint16_t channels, bool interleaved, uint64_t selection);
    template <typename T>
    void export_to(size_t capacity, T* out, bool interleaved, bool expand) const;

    uint64_t m_frame_count = 0;
    uint16_t m_input_channel_count = 0;
    std::vector<float> m_samples;
    bool m_mono_mix;
    uint16_t m_channel_count = 0;
    uint64_t m_selection = 0;
};

// A new buffer in the given mode, owned by the caller alone.
std::unique_ptr<Audio_Buffer> create_audio_buffer(bool mono_mix);

}  // namespace com::velmora::audio
