// The playback as the decode manager sees it: the one operation that registers a new talking sender.
// The playback device implements it; tests use a recording stand-in.
#pragma once

#include <cstdint>
#include <memory>

namespace com::velmora::audio {

class DecodeBase;

class Playback_Base {
public:
    virtual ~Playback_Base() = default;

    // Registers a sender of a connection that started talking: its key (client id, negated for whispered
    // voice), whether it is a priority speaker, its decoder (the decode manager keeps it in its table until
    // remove_sender; the playback may hold its own reference), its volume change in dB and its prebuffer
    // time in ms. False when the playback refuses the sender.
    virtual bool add_sender(uint64_t connection_id, int32_t sender_key, bool is_priority,
                            const std::shared_ptr<DecodeBase>& decoder, float volume_db, int32_t prebuffer_ms) = 0;
};

}  // namespace com::velmora::audio
