/*
 * Keeps a two-level table, connection id to sender key to decoder, and routes voice packets
 * through it. A packet for a key already in the table goes straight to that decoder; an unseen key
 * gets a new decoder, which stays only if the playback accepts the sender. Stopping leaves a
 * decoder in the table, and remove_sender takes it out later. The recursive lock guards the table
 * and the throttled log, but is released before packets are queued or the playback is called.
 */
#include "velm_audio/velm_audio_common/decode_manager.h"

#include <algorithm>
#include <string>

#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora::audio {

DecodeManager::DecodeManager(Playback_Base* playback, bool low_rate, bool speex_enhancement, Decode_Options options)
    : m_pPlaybackBase(playback), m_options(std::move(options))
{
    VL_ASSERT(m_pPlaybackBase, "DecodeMgr");
    // The two separate arguments win over whatever the same fields held in the passed options.
    m_options.low_rate = low_rate;
    m_options.speex_enhancement = speex_enhancement;
}

DecodeManager::~DecodeManager() = default;

// Looking up an unknown connection inserts an empty map for it, so callers that must not create an
// entry use m_decoders.find instead.
DecodeManager::Sender_Map& DecodeManager::connection_entry(uint64_t connection_id)
{
    return m_decoders[connection_id];
}

bool DecodeManager::process_incoming_voice(uint64_t connection_id, std::unique_ptr<IncomingPacket> packet,
                                           VoicePlaybackParams& params)
{
    if (!packet) return false;
    {
        // The voice header (and the frame-count byte it announces) must be there before anything is read.
        const uint32_t header = VOICE_HEADER_SIZE + (packet->hasFlag(PACKET_FLAG_FRAGMENTED) ? 1 : 0);
        if (packet->getPacketSize() < header) {
            std::lock_guard lock(m_lock);
            m_throttle.tick();
            m_throttle.log("short", "Dropping voice packet shorter than its header", logging::LogLevel_WARNING);
            return false;
        }
    }
    const int32_t client = packet->getVoiceClientId();
    // Plain and whispered voice of one client get separate decoders: client 7 is filed under 7 for
    // VOICE packets and under -7 for other types.
    const int32_t key = packet->getType() == VOICE ? client : -client;

    std::shared_ptr<Decode> decoder;
    bool created = false;
    {
        std::lock_guard lock(m_lock);
        m_throttle.tick();
        Sender_Map& senders = connection_entry(connection_id);
        auto it = senders.find(key);
        if (it != senders.end()) {
            decoder = it->second;
        } else {
            const int32_t codec = packet->getVoiceCodec();
            if (!is_known_voice_codec(codec)) {
                // A decoder for an id that names no codec would have no sample rate to play at.
                m_throttle.log("codec", "Ignoring new sender " + std::to_string(key) + " with unknown codec " +
                                            std::to_string(codec),
                               logging::LogLevel_WARNING);
                return false;
            }
            decoder = std::make_shared<Decode>(codec, m_options);
            // Filed before the lock is released, so a packet of the same sender arriving on
            // another thread finds this decoder instead of creating a second one.
            senders.emplace(key, decoder);
            created = true;
        }
    }

    if (!created) {
        // The local shared_ptr keeps the decoder alive here even if remove_sender erases its entry
        // meanwhile.
        decoder->addPacket(std::move(packet));
        return false;
    }

    if (packet->getVoiceDataSize() != 0 && params.accept == 1) {
        params.volumeModifier = std::clamp(params.volumeModifier, -30.0, 40.0);
        // Written so that NaN delays give no prebuffer instead of an undefined conversion.
        double prebuffer = std::max(params.connectionDelay, params.senderDelay) * 4.0;
        if (!(prebuffer > 0.0)) prebuffer = 0.0;
        // Delays of 30 and 50 give 200 ms; 30 and 80 would give 320 and are cut to 250.
        prebuffer = std::min(prebuffer, 250.0);
        // Called without the manager's lock, so the playback can wait here for a thread that is
        // inside remove_sender without a deadlock. The first packet is queued only once the sender
        // is accepted.
        if (m_pPlaybackBase->add_sender(connection_id, key, params.prioritySpeaker != 0, decoder,
                                        static_cast<float>(params.volumeModifier), static_cast<int32_t>(prebuffer))) {
            decoder->addPacket(std::move(packet));
            return true;
        }
    }

    packet.reset();
    std::lock_guard lock(m_lock);
    Sender_Map& senders = connection_entry(connection_id);
    auto it = senders.find(key);
    // The lock was free in between, so the key may by now be gone or belong to another decoder;
    // only the one created by this call is erased.
    if (it != senders.end() && it->second == decoder) senders.erase(it);
    return false;
}

// The stopped decoder keeps its entry, so further packets with this key still reach it and start
// no new sender until remove_sender has erased it.
void DecodeManager::stop_sender(Sender_Map& senders, int32_t key)
{
    auto it = senders.find(key);
    if (it != senders.end()) it->second->stop();
}

void DecodeManager::stop_connection_playback(uint64_t connection_id)
{
    std::lock_guard lock(m_lock);
    for (auto& [key, decoder] : connection_entry(connection_id)) decoder->stop();
}

void DecodeManager::set_connection_playback_entry(uint64_t connection_id, uint16_t client_id, bool also_whisper)
{
    std::lock_guard lock(m_lock);
    Sender_Map& senders = connection_entry(connection_id);
    stop_sender(senders, client_id);
    if (also_whisper) stop_sender(senders, -static_cast<int32_t>(client_id));
}

bool DecodeManager::has_sender_decoder(uint64_t connection_id, uint16_t client_id)
{
    std::lock_guard lock(m_lock);
    auto c = m_decoders.find(connection_id);
    if (c == m_decoders.end()) return false;
    return c->second.count(client_id) != 0 || c->second.count(-static_cast<int32_t>(client_id)) != 0;
}

bool DecodeManager::remove_sender(uint64_t connection_id, int32_t sender_key, bool force)
{
    std::lock_guard lock(m_lock);
    auto c = m_decoders.find(connection_id);
    if (c == m_decoders.end()) {
        logging::logMessage("removing an invalid client", logging::LogLevel_CRITICAL, "DecodeMgr", 0);
        return false;
    }
    auto it = c->second.find(sender_key);
    if (it == c->second.end()) {
        logging::logMessage("clID = '" + std::to_string(sender_key) + "'", logging::LogLevel_DEBUG, "", 0);
        logging::logMessage("removing an invalid client.", logging::LogLevel_ERROR, "DecodeMgr", 0);
        return true;
    }
    // A stopped decoder reports a span of 0, so it can be removed without force even if packets
    // were still waiting.
    if (!force && it->second->getBufferedSpan() != 0) return false;
    c->second.erase(it);
    return true;
}

std::shared_ptr<Decode> DecodeManager::find_decoder(uint64_t connection_id, int32_t sender_key)
{
    std::lock_guard lock(m_lock);
    auto c = m_decoders.find(connection_id);
    if (c == m_decoders.end()) return nullptr;
    auto it = c->second.find(sender_key);
    return it == c->second.end() ? nullptr : it->second;
}

bool DecodeManager::has_connection(uint64_t connection_id)
{
    std::lock_guard lock(m_lock);
    return m_decoders.count(connection_id) != 0;
}

// The counter is atomic and is read after the table lock is released, on a decoder held by its own
// reference; `out` stays untouched when the sender is unknown.
bool DecodeManager::get_requested_drops(uint64_t connection_id, int32_t sender_key, int32_t& out)
{
    const auto decoder = find_decoder(connection_id, sender_key);
    if (decoder) out = static_cast<int32_t>(decoder->requested_drops());
    return decoder != nullptr;
}

bool DecodeManager::get_requested_interpolations(uint64_t connection_id, int32_t sender_key, int32_t& out)
{
    const auto decoder = find_decoder(connection_id, sender_key);
    if (decoder) out = static_cast<int32_t>(decoder->requested_interpolations());
    return decoder != nullptr;
}

bool DecodeManager::get_unrequested_interpolations(uint64_t connection_id, int32_t sender_key, int32_t& out)
{
    const auto decoder = find_decoder(connection_id, sender_key);
    if (decoder) out = static_cast<int32_t>(decoder->unrequested_interpolations());
    return decoder != nullptr;
}

}  // namespace com::velmora::audio
