// The encoder of Opus voice (mono, VoIP tuning) and Opus music (stereo, general audio): variable bitrate,
// the quality choosing the target byte rate.
#pragma once

#include "velm_audio/velm_audio/private/encode_base.h"

struct OpusEncoder;

namespace com::velmora::audio {

class EncodeOPUS final : public Encode_Base {
public:
    // `codec` is Opus voice or Opus music. `error` becomes 0, or ERROR_not_implemented when the library
    // refuses to create its encoder (the object must then be destroyed).
    EncodeOPUS(uint64_t log_id, int32_t codec, uint32_t quality, int32_t& error);
    ~EncodeOPUS() override;

    std::vector<uint8_t> encode(const int16_t* samples) override;
    void set_quality(uint32_t quality) override;
    bool is_voice() const override { return codec == 4; }
    bool has_constant_bitrate() const override { return false; }
    int32_t get_sample_bits() const override { return 16; }
    int32_t get_channels() const override { return codec == 4 ? 1 : 2; }
    int32_t get_sample_rate() const override { return 48000; }
    int32_t get_frame_size() const override { return 960; }
    uint32_t get_info(const std::string& name, std::string& value) const override;

    // The bitrate the library is set to (bits per second), read back from it.
    int32_t library_bitrate() const;

private:
    void apply_quality(int32_t quality);  // under the lock

    OpusEncoder* m_encoder = nullptr;
    std::atomic<int32_t> m_target{0};  // bytes per second of the quality
};

}  // namespace com::velmora::audio
