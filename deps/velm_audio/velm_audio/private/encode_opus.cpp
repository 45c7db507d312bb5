/*
 * Encodes 48 kHz frames of 960 samples per channel with libopus, as mono voice or stereo music.
 * The quality sets a target rate through `apply_quality`, which both the constructor and
 * `set_quality` call with `m_lock` held. `encode` uses the same lock, so the rate cannot change in
 * the middle of a frame.
 */
#include "velm_audio/velm_audio/private/encode_opus.h"

#include <algorithm>
#include <opus.h>

#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

namespace {
constexpr int kMaxPacket = 3840;
}

EncodeOPUS::EncodeOPUS(uint64_t log_id, int32_t codec_id, uint32_t quality, int32_t& error)
    : Encode_Base(log_id, codec_id)
{
    VL_ASSERT(is_opus_codec(codec_id), "EncodeOpus");
    const bool voice = codec_id == CODEC_OPUS_VOICE;
    int result = OPUS_OK;
    m_encoder = opus_encoder_create(48000, voice ? 1 : 2, voice ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                                    &result);
    // The failure path frees the encoder and clears the pointer, so that the destructor does not
    // free it again.
    if (!m_encoder || result != OPUS_OK) {
        logging::logMessage("Failed to initialise opus encoder", logging::LogLevel_ERROR, "EncodeOpus", log_id);
        if (m_encoder) opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
        error = ERROR_not_implemented;
        return;
    }
    opus_encoder_ctl(m_encoder, OPUS_SET_SIGNAL(voice ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC));
    {
        std::lock_guard lock(m_lock);
        apply_quality(static_cast<int32_t>(std::min<uint32_t>(quality, 10)));
    }
    error = 0;
}

EncodeOPUS::~EncodeOPUS()
{
    if (m_encoder) opus_encoder_destroy(m_encoder);
}

void EncodeOPUS::apply_quality(int32_t q)
{
    // Bytes per second, rising linearly from quality 0. Voice at quality 10 gives 512 * 11 = 5632,
    // which libopus receives as 45056 bit/s; music gives 900 * 11 = 9900, or 79200 bit/s.
    const int32_t target = (codec == CODEC_OPUS_VOICE ? 512 : 900) * (q + 1);
    m_target = target;
    m_quality = q;
    opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(target * 8));
}

void EncodeOPUS::set_quality(uint32_t quality)
{
    const int32_t q = static_cast<int32_t>(std::min<uint32_t>(quality, 10));
    // The mutex is not recursive, so `apply_quality` relies on this lock and must not take it
    // itself.
    std::lock_guard lock(m_lock);
    if (q == m_quality) return;
    apply_quality(q);
    // Clears the signal history but keeps the bitrate just set. It is reached only on a real
    // change, so repeating the current quality does not disturb a running transmission.
    opus_encoder_ctl(m_encoder, OPUS_RESET_STATE);
}

std::vector<uint8_t> EncodeOPUS::encode(const int16_t* samples)
{
    std::lock_guard lock(m_lock);
    if (!samples) {
        opus_encoder_ctl(m_encoder, OPUS_RESET_STATE);
        return {};
    }
    // At the lowest voice quality the packet is held to the 4096 bit/s budget of one frame.
    const int limit = (codec == CODEC_OPUS_VOICE && m_quality == 0) ? 11 : kMaxPacket;
    // libopus writes at most `limit` bytes; the vector is cut to the real length afterwards. The
    // voice cap at quality 0 comes from 4096 / 8 / 50 = 10.24 bytes per frame, rounded up to 11.
    std::vector<uint8_t> packet(static_cast<size_t>(limit));
    const opus_int32 n = opus_encode(m_encoder, samples, 960, packet.data(), limit);
    if (n < 0 || n > static_cast<opus_int32>(m_target * 1.2)) {
        logging::logMessage("Failed to encode", logging::LogLevel_ERROR, "EncodeOpus", log_id);
        return {};
    }
    packet.resize(static_cast<size_t>(n));
    return packet;
}

uint32_t EncodeOPUS::get_info(const std::string& name, std::string& value) const
{
    if (name == "bitrate") value = std::to_string(m_target * 50);
    else if (name == "quality") value = std::to_string(m_quality.load());
    else if (name == "name") value = codec == CODEC_OPUS_VOICE ? "OPUS Voice" : "OPUS Music";
    else return ERROR_sound_internal_encoder;
    return 0;
}

int32_t EncodeOPUS::library_bitrate() const
{
    // The control call reads encoder state that `encode` and `set_quality` change, hence the lock
    // in a const method.
    std::lock_guard lock(m_lock);
    opus_int32 bitrate = 0;
    opus_encoder_ctl(m_encoder, OPUS_GET_BITRATE(&bitrate));
    return bitrate;
}

}  // namespace com::velmora::audio
