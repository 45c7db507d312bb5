/*
 * Encodes mono frames with Speex in narrowband, wideband or ultra-wideband mode, with variable
 * bitrate switched off. The constructor creates the encoder state, configures it and asks it for
 * its frame size, which then fixes how many samples `encode` reads. The state, the bit buffer and
 * the frame copy are reused from call to call, so `m_lock` guards their use after construction.
 */
#include "velm_audio/velm_audio/private/encode_speex.h"

#include <algorithm>
#include <cstring>
#include <speex/speex.h>

#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

EncodeSpeex::EncodeSpeex(uint64_t log_id, int32_t codec_id, uint32_t quality) : Encode_Base(log_id, codec_id)
{
    speex_bits_init(&m_bits);
    if (!is_speex_codec(codec_id)) {
        logging::logMessage("Tried to initialised SpeexEncoder with invalid Speex Codec: " + std::to_string(codec_id),
                            logging::LogLevel_CRITICAL, "EncodeSpeex", log_id);
    }
    // There is no error result here: a codec that is not Speex is logged above and then falls
    // through to ultra-wideband.
    const int mode_id = codec_id == CODEC_SPEEX_NARROWBAND ? SPEEX_MODEID_NB
                        : codec_id == CODEC_SPEEX_WIDEBAND ? SPEEX_MODEID_WB
                                                           : SPEEX_MODEID_UWB;
    m_state = speex_encoder_init(speex_lib_get_mode(mode_id));
    VL_ASSERT(m_state != nullptr, "EncodeSpeex");
    m_sample_rate = voice_codec_format(codec_id).sample_rate;

    int vbr = 0;
    speex_encoder_ctl(m_state, SPEEX_SET_VBR, &vbr);
    // Needs `m_state` to exist, and takes `m_lock` itself, so the constructor must not hold it.
    // The initial quality of 255 ensures that this first call reaches the library.
    set_quality(quality);
    int complexity = 2;
    speex_encoder_ctl(m_state, SPEEX_SET_COMPLEXITY, &complexity);
    int frame_size = 0;
    speex_encoder_ctl(m_state, SPEEX_GET_FRAME_SIZE, &frame_size);
    m_frame_size = frame_size;
    // Sized once, from the library's answer; `encode` takes its copy length from this vector.
    m_frame.resize(static_cast<size_t>(frame_size));
}

EncodeSpeex::~EncodeSpeex()
{
    speex_bits_destroy(&m_bits);
    if (m_state) speex_encoder_destroy(m_state);
}

void EncodeSpeex::set_quality(uint32_t quality)
{
    const int32_t q = static_cast<int32_t>(std::min<uint32_t>(quality, 10));
    std::lock_guard lock(m_lock);
    if (q == m_quality) return;
    int value = q;
    speex_encoder_ctl(m_state, SPEEX_SET_QUALITY, &value);
    m_quality = q;
}

std::vector<uint8_t> EncodeSpeex::encode(const int16_t* samples)
{
    std::lock_guard lock(m_lock);
    if (!samples) {
        speex_encoder_ctl(m_state, SPEEX_RESET_STATE, nullptr);
        return {};
    }
    // `speex_encode_int` takes a non-const pointer, so it works on a copy and the caller's samples
    // stay untouched.
    std::memcpy(m_frame.data(), samples, m_frame.size() * sizeof(int16_t));
    // Without this, the bits of the previous packet would stay in front of the new ones.
    speex_bits_reset(&m_bits);
    speex_encode_int(m_state, m_frame.data(), &m_bits);
    // Rounds up to whole bytes, so a last partial byte still gets its place in the packet.
    const int n = speex_bits_nbytes(&m_bits);
    VL_ASSERT(static_cast<int>(m_frame.size() * sizeof(int16_t)) >= n, "EncodeSpeex");
    std::vector<uint8_t> packet(static_cast<size_t>(n));
    if (n > 0) speex_bits_write(&m_bits, reinterpret_cast<char*>(packet.data()), n);
    return packet;
}

uint32_t EncodeSpeex::get_info(const std::string& name, std::string& value) const
{
    if (name == "bitrate") {
        int bitrate = 0;
        // The bitrate comes from the live encoder state and needs the lock; the quality is atomic
        // and the sample rate is not changed after construction.
        std::lock_guard lock(m_lock);
        speex_encoder_ctl(m_state, SPEEX_GET_BITRATE, &bitrate);
        value = std::to_string(bitrate);
    } else if (name == "quality") {
        value = std::to_string(m_quality.load());
    } else if (name == "name") {
        // Whole kilohertz by integer division: a rate of 16000 gives "Speex 16kHz Encoder".
        value = "Speex " + std::to_string(m_sample_rate / 1000) + "kHz Encoder";
    } else {
        return ERROR_sound_internal_encoder;
    }
    return 0;
}

}  // namespace com::velmora::audio
