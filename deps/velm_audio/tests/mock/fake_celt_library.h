// A CELT library for tests of the CELT paths, which this platform's library never reaches: it creates
// handles, "encodes" by filling the packet, "decodes" a constant level and records what it was given.
#pragma once

#include <cstring>
#include <vector>

#include "velm_audio/velm_audio_common/celt_library.h"

namespace velmora_test {

class Fake_Celt_Library final : public com::velmora::audio::Celt_Library {
public:
    using Celt_Mode = com::velmora::audio::Celt_Mode;
    using Celt_Encoder = com::velmora::audio::Celt_Encoder;
    using Celt_Decoder = com::velmora::audio::Celt_Decoder;

    struct Decoded {
        bool concealed;
        std::vector<uint8_t> data;
    };

    Celt_Mode* create_mode(int32_t, int32_t, int*) const override { return reinterpret_cast<Celt_Mode*>(&m_handle); }
    void destroy_mode(Celt_Mode*) const override {}
    Celt_Encoder* create_encoder(Celt_Mode*, int, int*) const override
    {
        return reinterpret_cast<Celt_Encoder*>(&m_handle);
    }
    void destroy_encoder(Celt_Encoder*) const override {}
    Celt_Decoder* create_decoder(Celt_Mode*, int, int*) const override
    {
        return reinterpret_cast<Celt_Decoder*>(&m_handle);
    }
    void destroy_decoder(Celt_Decoder*) const override {}

    int encode(Celt_Encoder*, const int16_t*, int, uint8_t* out, int bytes) const override
    {
        std::memset(out, 0x5A, static_cast<size_t>(bytes));
        ++encodes;
        return encode_result_override != 0 ? encode_result_override : bytes;
    }
    // Decoding gives a constant `level`; a packet whose first byte is 0xEE fails.
    int decode(Celt_Decoder*, const uint8_t* data, int length, int16_t* pcm, int frame_size) const override
    {
        decoded.push_back({data == nullptr, data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>()});
        if (data && length > 0 && data[0] == 0xEE) return -1;
        for (int i = 0; i < frame_size; ++i) pcm[i] = level;
        return frame_size;
    }
    int reset_encoder(Celt_Encoder*) const override
    {
        ++resets;
        return 0;
    }
    int bitstream_version(Celt_Mode*, uint32_t* version) const override
    {
        *version = 0x8000000B;
        return 0;
    }

    mutable std::vector<Decoded> decoded;
    mutable int encodes = 0;
    mutable int resets = 0;
    int encode_result_override = 0;
    int16_t level = 10000;

private:
    mutable int m_handle = 0;
};

}  // namespace velmora_test
