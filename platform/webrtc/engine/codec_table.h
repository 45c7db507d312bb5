// The codecs the engine can carry: RTP name, clock rate, default payload type, and how they travel (a
// GStreamer payloader pair, or our own packetization: AV1 and the tests' pass-through codec).
#pragma once

#include <string>

namespace webrtc::engine {

struct CodecEntry {
    const char* name;         // RTP encoding name as SDP writes it
    bool video;
    int clock_rate;
    int channels;             // audio only
    int default_pt;           // payload type of our offers
    const char* payloader;    // null: packetized by the layer itself
    const char* depayloader;  // null: depacketized by the layer itself
    const char* encoded_caps; // caps of the encoded frames between appsrc and the payloader
};

// The entry of `name` (case-insensitive), or null.
const CodecEntry* FindCodec(const std::string& name);

}  // namespace webrtc::engine
