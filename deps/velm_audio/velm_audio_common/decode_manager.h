// The receive side of voice for one playback: one decoder per sender and server connection. The server
// connection hands it every received voice packet; the first packet of a sender creates the sender's
// decoder and registers the sender with the playback, which from then on pulls decoded frames on a sound
// device's thread and removes the sender again when its stream has run dry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "velm_audio/velm_audio_common/decode.h"
#include "velm_audio/velm_audio_common/playback_base.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora {
class IncomingPacket;
}

namespace com::velmora::audio {

// The per-packet settings of the sender (VoicePlaybackParams) come from the server connection's audio seam:
// accept 1 lets a new sender be registered, the volume is limited to -30 .. 40 dB and written back, and the
// larger of the two delays x 4, at most 250, is the prebuffer time in ms.

class DecodeManager {
public:
    // `playback` must not be null and must outlive the manager. The options (and the clock and CELT library
    // in them) go to every decoder.
    DecodeManager(Playback_Base* playback, bool low_rate, bool speex_enhancement, Decode_Options options = {});
    virtual ~DecodeManager();
    DecodeManager(const DecodeManager&) = delete;
    DecodeManager& operator=(const DecodeManager&) = delete;

    // Hands one received voice packet (ownership passes) to its sender's decoder. True only when the packet
    // started a new sender that is now registered with the playback. A first packet that is an end marker,
    // not accepted, refused by the playback or of a codec id that names no codec creates nothing.
    bool process_incoming_voice(uint64_t connection_id, std::unique_ptr<IncomingPacket> packet,
                                VoicePlaybackParams& params);

    // Stops every decoder of a connection (their senders wind down).
    void stop_connection_playback(uint64_t connection_id);
    // Stops the decoder of a client's plain voice and, with `also_whisper`, of its whispered voice.
    void set_connection_playback_entry(uint64_t connection_id, uint16_t client_id, bool also_whisper);
    // A decoder exists for the client's plain or whispered voice.
    bool has_sender_decoder(uint64_t connection_id, uint16_t client_id);

    // Removes a sender's decoder: with `force` always, without only when nothing is buffered (false then).
    // An unknown sender is logged and answers true; an unknown connection is a broken invariant.
    bool remove_sender(uint64_t connection_id, int32_t sender_key, bool force);

    // One of a sender's decoder counters; false when there is no such sender.
    bool get_requested_drops(uint64_t connection_id, int32_t sender_key, int32_t& out);
    bool get_requested_interpolations(uint64_t connection_id, int32_t sender_key, int32_t& out);
    bool get_unrequested_interpolations(uint64_t connection_id, int32_t sender_key, int32_t& out);

    // The decoder of a sender, or null.
    std::shared_ptr<Decode> find_decoder(uint64_t connection_id, int32_t sender_key);
    // True when the connection has an entry (possibly empty).
    bool has_connection(uint64_t connection_id);

private:
    using Sender_Map = std::map<int32_t, std::shared_ptr<Decode>>;
    Sender_Map& connection_entry(uint64_t connection_id);  // under the lock
    void stop_sender(Sender_Map& senders, int32_t key);    // under the lock

    std::recursive_mutex m_lock;
    std::map<uint64_t, Sender_Map> m_decoders;
    Playback_Base* m_pPlaybackBase;
    Decode_Options m_options;
    Throttled_Log m_throttle{1000, "DecodeMgr"};
};

}  // namespace com::velmora::audio
