// The encoder of CELT mono (48 kHz, 960-sample frames, a fixed packet size per quality), through the CELT
// seam; where the platform has no CELT library its construction fails with ERROR_not_implemented.
#pragma once

#include "velm_audio/velm_audio/private/encode_base.h"
#include "velm_audio/velm_audio_common/celt_library.h"

namespace com::velmora::audio {

class EncodeCELT final : public Encode_Base {
public:
    // `codec` must be CELT mono. `error` becomes 0, or ERROR_not_implemented when the library refuses its
    // mode or encoder (the object must then be destroyed).
    EncodeCELT(uint64_t log_id, int32_t codec, uint32_t quality, int32_t& error,
               const Celt_Library& library = system_celt_library());
    ~EncodeCELT() override;

    std::vector<uint8_t> encode(const int16_t* samples) override;
    void set_quality(uint32_t quality) override;
    bool is_voice() const override { return true; }
    bool has_constant_bitrate() const override { return true; }
    int32_t get_sample_bits() const override { return 16; }
    int32_t get_channels() const override { return 1; }
    int32_t get_sample_rate() const override { return 48000; }
    int32_t get_frame_size() const override { return 960; }
    uint32_t get_info(const std::string& name, std::string& value) const override;

private:
    const Celt_Library& m_library;
    Celt_Encoder* m_encoder = nullptr;
    Celt_Mode* m_mode = nullptr;
    std::atomic<uint8_t> m_packet_size{0};  // bytes per packet of the quality
};

}  // namespace com::velmora::audio
