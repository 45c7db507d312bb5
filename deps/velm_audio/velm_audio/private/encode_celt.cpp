/*
 * Turns 960-sample mono frames into CELT packets whose length depends only on the quality. The
 * constructor opens a mode, then an encoder on that mode, then sets the quality, which picks the
 * packet size that `encode` asks the library to fill. Encoding and quality changes share `m_lock`,
 * while `get_info` reads atomics without it. When the mode or the encoder cannot be created, the
 * remaining steps are skipped.
 */
#include "velm_audio/velm_audio/private/encode_celt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

namespace {

// Indexed by quality, so it needs an entry for each value from 0 to 10. Neighbouring qualities can
// share a size: 2, 3 and 4 all give 100 bytes.
constexpr uint8_t kPacketBytes[11] = {80, 80, 100, 100, 100, 120, 120, 120, 120, 160, 240};

std::atomic<bool> g_version_logged{false};

}  // namespace

EncodeCELT::EncodeCELT(uint64_t log_id, int32_t codec_id, uint32_t quality, int32_t& error, const Celt_Library& library)
    : Encode_Base(log_id, codec_id), m_library(library)
{
    VL_ASSERT(codec_id == CODEC_CELT_MONO, "EncodeCelt");
    int result = 0;
    m_mode = m_library.create_mode(48000, 960, &result);
    if (!m_mode) {
        logging::logMessage("Failed to initialise Mode", logging::LogLevel_ERROR, "EncodeCelt", log_id);
        error = ERROR_not_implemented;
        return;
    }
    m_encoder = m_library.create_encoder(m_mode, 1, &result);
    if (!m_encoder) {
        logging::logMessage("Failed to initialise encoder", logging::LogLevel_ERROR, "EncodeCelt", log_id);
        error = ERROR_not_implemented;
        return;
    }
    set_quality(quality);
    // `exchange` returns the old value, so of several encoders built at once just one logs the
    // version. A failed query uses up that turn too.
    if (!g_version_logged.exchange(true)) {
        uint32_t version = 0;
        if (m_library.bitstream_version(m_mode, &version) == 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", version);
            logging::logMessage(std::string("CELT bitstream version: 0x") + hex, logging::LogLevel_INFO, "EncodeCelt",
                                log_id);
        } else {
            logging::logMessage("Could not query CELT bitstream version", logging::LogLevel_ERROR, "EncodeCelt",
                                log_id);
        }
    }
    error = 0;
}

EncodeCELT::~EncodeCELT()
{
    // The encoder was created on the mode, so it goes first.
    m_library.destroy_encoder(m_encoder);
    m_library.destroy_mode(m_mode);
}

void EncodeCELT::set_quality(uint32_t quality)
{
    // Clamped while still unsigned: 4294967295 becomes 10, whereas casting first would give -1 and
    // index before the table.
    const int32_t q = static_cast<int32_t>(std::min<uint32_t>(quality, 10));
    std::lock_guard lock(m_lock);
    if (q == m_quality) return;
    m_packet_size = kPacketBytes[q];
    m_quality = q;
}

std::vector<uint8_t> EncodeCELT::encode(const int16_t* samples)
{
    std::lock_guard lock(m_lock);
    if (!samples) {
        m_library.reset_encoder(m_encoder);
        return {};
    }
    std::vector<uint8_t> packet(m_packet_size.load(), 0);
    const int n = m_library.encode(m_encoder, samples, 960, packet.data(), static_cast<int>(packet.size()));
    // The packet size is fixed, so a short result counts as a failure just like a negative error
    // code.
    if (n != static_cast<int>(packet.size())) {
        logging::logMessage("Failed to encode", logging::LogLevel_ERROR, "EncodeCelt", log_id);
        return {};
    }
    return packet;
}

uint32_t EncodeCELT::get_info(const std::string& name, std::string& value) const
{
    if (name == "bitrate") value = std::to_string(m_packet_size * 50);
    else if (name == "quality") value = std::to_string(m_quality.load());
    else if (name == "name") value = codec == CODEC_CELT_MONO ? "CELT Mono 48kHz" : "Unknown";
    else return ERROR_sound_internal_encoder;
    return 0;
}

}  // namespace com::velmora::audio
