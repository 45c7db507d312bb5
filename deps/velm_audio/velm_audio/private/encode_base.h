// A connection's voice encoder: one 20 ms frame of 16-bit samples in, one packet out. The capture
// preprocessor feeds it and puts `codec` into every voice packet; the server connection asks it for its
// bitrate, quality and name.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {

class Encode_Base : public I_Encoder {
public:
    Encode_Base(uint64_t log_id, int32_t codec_id) : codec(codec_id), log_id(log_id) {}
    ~Encode_Base() override = default;
    Encode_Base(const Encode_Base&) = delete;
    Encode_Base& operator=(const Encode_Base&) = delete;

    // With samples: reads one frame (get_frame_size() x get_channels() samples) and returns its packet, or
    // an empty packet when the codec fails. Without: ends the transmission (the codec starts afresh) and
    // returns an empty packet.
    virtual std::vector<uint8_t> encode(const int16_t* samples) = 0;
    // Quality 0-10 (larger values give 10); the current quality changes nothing.
    virtual void set_quality(uint32_t quality) = 0;
    virtual bool is_voice() const = 0;
    virtual bool has_constant_bitrate() const = 0;
    virtual int32_t get_sample_bits() const = 0;
    virtual int32_t get_channels() const = 0;
    virtual int32_t get_sample_rate() const = 0;
    // Samples per channel in one packet.
    virtual int32_t get_frame_size() const = 0;
    // "bitrate", "quality" or "name" as text: 0; any other name: ERROR_sound_internal_encoder, `value`
    // untouched.
    virtual uint32_t get_info(const std::string& name, std::string& value) const = 0;
    // The connection's view of get_info.
    uint32_t getConfigValue(const std::string& ident, std::string& value) final { return get_info(ident, value); }

    const int32_t codec;     // the codec identifier voice packets carry
    const uint64_t log_id;   // the connection's id, for log entries

protected:
    std::atomic<int32_t> m_quality{255};  // 255: not set yet, so the first set_quality always applies
    mutable std::mutex m_lock;  // serialises encoding and quality changes
};

}  // namespace com::velmora::audio
