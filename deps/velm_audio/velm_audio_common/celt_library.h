// The CELT codec behind a seam. Peers may still send and expect CELT voice (codec 3), but Debian ships no
// CELT library, and no other codec speaks its bitstream; this build's library answers "unavailable" to
// every creation, so encoders fail the way a refusing library makes them fail and received CELT voice is
// treated as lost. A platform that has the library supplies an implementation of its own.
#pragma once

#include <cstdint>

namespace com::velmora::audio {

struct Celt_Mode;
struct Celt_Encoder;
struct Celt_Decoder;

class Celt_Library {
public:
    // The error a creation reports when the library is missing.
    static constexpr int kUnavailable = -100;

    virtual ~Celt_Library() = default;

    // Creations return null and set `*error` (when given) on failure; the destroy calls take null.
    virtual Celt_Mode* create_mode(int32_t sample_rate, int32_t frame_size, int* error) const = 0;
    virtual void destroy_mode(Celt_Mode* mode) const = 0;
    virtual Celt_Encoder* create_encoder(Celt_Mode* mode, int channels, int* error) const = 0;
    virtual void destroy_encoder(Celt_Encoder* encoder) const = 0;
    virtual Celt_Decoder* create_decoder(Celt_Mode* mode, int channels, int* error) const = 0;
    virtual void destroy_decoder(Celt_Decoder* decoder) const = 0;

    // Encodes one frame of `frame_size` samples per channel into exactly `bytes` bytes (constant bitrate);
    // returns the bytes written or a negative error.
    virtual int encode(Celt_Encoder* encoder, const int16_t* pcm, int frame_size, uint8_t* out, int bytes) const = 0;
    // Decodes one frame into `frame_size` samples per channel; null `data` conceals a lost frame. Returns the
    // samples per channel written or a negative error.
    virtual int decode(Celt_Decoder* decoder, const uint8_t* data, int length, int16_t* pcm, int frame_size) const = 0;
    // Ends a transmission: the encoder starts afresh. 0 or a negative error.
    virtual int reset_encoder(Celt_Encoder* encoder) const = 0;
    // The bitstream version the mode speaks; 0 or a negative error.
    virtual int bitstream_version(Celt_Mode* mode, uint32_t* version) const = 0;
};

// The library of this build.
const Celt_Library& system_celt_library();

}  // namespace com::velmora::audio
