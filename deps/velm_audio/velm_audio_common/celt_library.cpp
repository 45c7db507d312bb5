#include "velm_audio/velm_audio_common/celt_library.h"

namespace com::velmora::audio {

namespace {

// No CELT library is installed on this platform: nothing can be created, so nothing else is ever called.
class Unavailable_Celt_Library final : public Celt_Library {
public:
    Celt_Mode* create_mode(int32_t, int32_t, int* error) const override { return fail<Celt_Mode>(error); }
    void destroy_mode(Celt_Mode*) const override {}
    Celt_Encoder* create_encoder(Celt_Mode*, int, int* error) const override { return fail<Celt_Encoder>(error); }
    void destroy_encoder(Celt_Encoder*) const override {}
    Celt_Decoder* create_decoder(Celt_Mode*, int, int* error) const override { return fail<Celt_Decoder>(error); }
    void destroy_decoder(Celt_Decoder*) const override {}
    int encode(Celt_Encoder*, const int16_t*, int, uint8_t*, int) const override { return kUnavailable; }
    int decode(Celt_Decoder*, const uint8_t*, int, int16_t*, int) const override { return kUnavailable; }
    int reset_encoder(Celt_Encoder*) const override { return kUnavailable; }
    int bitstream_version(Celt_Mode*, uint32_t*) const override { return kUnavailable; }

private:
    template <typename T>
    static T* fail(int* error)
    {
        if (error) *error = kUnavailable;
        return nullptr;
    }
};

}  // namespace

const Celt_Library& system_celt_library()
{
    static const Unavailable_Celt_Library library;
    return library;
}

}  // namespace com::velmora::audio
