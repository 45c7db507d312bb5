/*
 * Holds a fixed table of codec entries and finds one by name with a linear scan; the pointer
 * handed out refers to static storage, so callers may keep it and must not free it.
 */
#include "webrtc/engine/codec_table.h"

#include <strings.h>

namespace webrtc::engine {

namespace {
const CodecEntry kCodecs[] = {
    {"VP8", true, 90000, 0, 96, "rtpvp8pay", "rtpvp8depay", "video/x-vp8"},
    {"VP9", true, 90000, 0, 98, "rtpvp9pay", "rtpvp9depay", "video/x-vp9"},
    {"H264", true, 90000, 0, 102, "rtph264pay", "rtph264depay", "video/x-h264,stream-format=byte-stream,alignment=au"},
    // bookworm's GStreamer has no AV1 payloader: the layer packs AV1 itself.
    {"AV1", true, 90000, 0, 45, nullptr, nullptr, nullptr},
    {"X-VELMORA-PASS", true, 90000, 0, 119, nullptr, nullptr, nullptr},
    {"OPUS", false, 48000, 2, 111, "rtpopuspay", "rtpopusdepay", "audio/x-opus,channel-mapping-family=0,channels=2,rate=48000"},
};
}  // namespace

const CodecEntry* FindCodec(const std::string& name) {
    // The comparison ignores ASCII case, so "opus" finds the "OPUS" row; an unknown or empty name
    // falls through to null.
    for (const auto& c : kCodecs)
        if (strcasecmp(c.name, name.c_str()) == 0) return &c;
    return nullptr;
}

}  // namespace webrtc::engine
