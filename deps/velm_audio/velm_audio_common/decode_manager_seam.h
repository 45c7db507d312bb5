// The decode manager behind the server connection's audio seam, whose operations name the same work
// differently.
#pragma once

#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {

class Decode_Manager_Seam final : public I_Decode_Manager {
public:
    // `manager` must outlive the seam.
    explicit Decode_Manager_Seam(DecodeManager& manager) : m_manager(manager) {}

    // The connection is not needed here: the decode manager files the sender under the connection id.
    bool process_incoming_voice(uint64_t connection_id, I_Connection_Audio&, std::unique_ptr<IncomingPacket> packet,
                                VoicePlaybackParams& params) override
    {
        return m_manager.process_incoming_voice(connection_id, std::move(packet), params);
    }
    void stop_connection_playback(uint64_t connection_id) override { m_manager.stop_connection_playback(connection_id); }
    // Flag 1 (a muted client) stops its whispered voice too; 0 (a client moving away) only the plain voice.
    void reset_client_decoder(uint64_t connection_id, uint16_t client_id, int32_t flag) override
    {
        m_manager.set_connection_playback_entry(connection_id, client_id, flag != 0);
    }
    bool is_client_talking(uint64_t connection_id, uint16_t client_id) override
    {
        return m_manager.has_sender_decoder(connection_id, client_id);
    }

private:
    DecodeManager& m_manager;
};

}  // namespace com::velmora::audio
