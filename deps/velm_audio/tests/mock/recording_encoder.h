// An encoder that "encodes" a 20 ms frame at 48 kHz into its raw samples (little-endian 16-bit, interleaved),
// so a test can see exactly which samples the preprocessor handed on and in which order.
#pragma once

#include <cstring>
#include <vector>

#include "velm_audio/velm_audio/private/encode_base.h"

namespace velmora_test {

class Recording_Encoder final : public com::velmora::audio::Encode_Base {
public:
    explicit Recording_Encoder(int32_t channels = 1, int32_t codec = 4) : Encode_Base(7, codec), m_channels(channels) {}

    std::vector<uint8_t> encode(const int16_t* samples) override
    {
        if (!samples) return {};
        std::vector<uint8_t> packet(960 * static_cast<size_t>(m_channels) * 2);
        std::memcpy(packet.data(), samples, packet.size());
        return packet;
    }
    void set_quality(uint32_t quality) override { m_quality = static_cast<int32_t>(quality); }
    bool is_voice() const override { return true; }
    bool has_constant_bitrate() const override { return true; }
    int32_t get_sample_bits() const override { return 16; }
    int32_t get_channels() const override { return m_channels; }
    int32_t get_sample_rate() const override { return 48000; }
    int32_t get_frame_size() const override { return 960; }
    uint32_t get_info(const std::string&, std::string&) const override { return 0; }

    // The samples of a packet this encoder made.
    static std::vector<int16_t> samples_of(const std::vector<uint8_t>& packet)
    {
        std::vector<int16_t> samples(packet.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), packet.data(), samples.size() * 2);
        return samples;
    }

private:
    int32_t m_channels;
};

}  // namespace velmora_test
