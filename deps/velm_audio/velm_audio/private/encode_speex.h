// The encoder of the three Speex codecs: constant bitrate, complexity 2.
#pragma once

#include <speex/speex_bits.h>

#include "velm_audio/velm_audio/private/encode_base.h"

namespace com::velmora::audio {

class EncodeSpeex final : public Encode_Base {
public:
    // `codec` must be one of the Speex codecs (the capture manager never passes another).
    EncodeSpeex(uint64_t log_id, int32_t codec, uint32_t quality);
    ~EncodeSpeex() override;

    std::vector<uint8_t> encode(const int16_t* samples) override;
    void set_quality(uint32_t quality) override;
    bool is_voice() const override { return true; }
    bool has_constant_bitrate() const override { return true; }
    int32_t get_sample_bits() const override { return 16; }
    int32_t get_channels() const override { return 1; }
    int32_t get_sample_rate() const override { return m_sample_rate; }
    int32_t get_frame_size() const override { return m_frame_size; }
    uint32_t get_info(const std::string& name, std::string& value) const override;

private:
    void* m_state = nullptr;
    SpeexBits m_bits;
    int32_t m_frame_size = 0;
    int32_t m_sample_rate = 0;
    std::vector<int16_t> m_frame;  // the library takes a writable frame
};

}  // namespace com::velmora::audio
