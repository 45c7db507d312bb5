/*
 * Converts codec types and scalability modes to and from text, and implements the bitrate table,
 * the encoded image buffer's creation, the field trials lookup and the default support answers of
 * the two factories. Each conversion from text searches the names its counterpart hands out, so
 * both directions agree. In the bitrate table the sums and the layer test go through GetBitrate
 * and HasBitrate, which carry the bounds checks.
 */
#include "webrtc/api/video_codecs/video_codec.h"

#include <strings.h>

#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace webrtc {

const char* CodecTypeToPayloadString(VideoCodecType type) {
    switch (type) {
        case kVideoCodecVP8: return "VP8";
        case kVideoCodecVP9: return "VP9";
        case kVideoCodecAV1: return "AV1";
        case kVideoCodecH264: return "H264";
        case kVideoCodecH265: return "H265";
        default: return "Generic";
    }
}

// Case is ignored, so "vp8" gives kVideoCodecVP8. An unknown or empty name gives
// kVideoCodecGeneric, the same answer as "Generic".
VideoCodecType PayloadStringToCodecType(const std::string& name) {
    for (auto t : {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecAV1, kVideoCodecH264, kVideoCodecH265})
        if (strcasecmp(name.c_str(), CodecTypeToPayloadString(t)) == 0) return t;
    return kVideoCodecGeneric;
}

namespace {
// The order has to be that of the ScalabilityMode enumerators, because both conversions cast
// between index and enumerator: "L2T1" is at index 3, the value of kL2T1.
constexpr const char* kModeNames[] = {"L1T1", "L1T2", "L1T3", "L2T1", "L2T2", "L2T3", "L3T1", "L3T2", "L3T3", "S2T1", "S3T1"};
}

// The match is exact, case included, unlike that of the codec names.
std::optional<ScalabilityMode> ScalabilityModeFromString(const std::string& text) {
    for (size_t i = 0; i < std::size(kModeNames); ++i)
        if (text == kModeNames[i]) return static_cast<ScalabilityMode>(i);
    return std::nullopt;
}

const char* ScalabilityModeToString(ScalabilityMode mode) { return kModeNames[static_cast<size_t>(mode)]; }

bool VideoBitrateAllocation::SetBitrate(size_t s, size_t t, uint32_t bps) {
    if (s >= kMaxSpatialLayers || t >= kMaxTemporalStreams) return false;
    bps_[s][t] = bps;
    return true;
}

// Unset and out-of-range cells both read as 0; HasBitrate tells a rate set to 0 from one not set.
uint32_t VideoBitrateAllocation::GetBitrate(size_t s, size_t t) const {
    if (s >= kMaxSpatialLayers || t >= kMaxTemporalStreams) return 0;
    return bps_[s][t].value_or(0);
}

bool VideoBitrateAllocation::HasBitrate(size_t s, size_t t) const {
    return s < kMaxSpatialLayers && t < kMaxTemporalStreams && bps_[s][t].has_value();
}

uint32_t VideoBitrateAllocation::GetSpatialLayerSum(size_t s) const {
    uint32_t sum = 0;
    for (size_t t = 0; t < kMaxTemporalStreams; ++t) sum += GetBitrate(s, t);
    return sum;
}

uint32_t VideoBitrateAllocation::get_sum_bps() const {
    uint32_t sum = 0;
    for (size_t s = 0; s < kMaxSpatialLayers; ++s) sum += GetSpatialLayerSum(s);
    return sum;
}

// A layer whose rates were all set to 0 still counts as used.
bool VideoBitrateAllocation::IsSpatialLayerUsed(size_t s) const {
    for (size_t t = 0; t < kMaxTemporalStreams; ++t)
        if (HasBitrate(s, t)) return true;
    return false;
}

scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(size_t size) {
    return make_ref_counted<EncodedImageBuffer>(size);
}

scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(const uint8_t* data, size_t size) {
    auto b = Create(size);
    // With size 0 nothing is copied, so data may be null then.
    if (size) std::memcpy(b->data(), data, size);
    return b;
}

// With "A/1/B/2/" and key "B", the first pass reads A and 1 and moves pos to 4, the second reads B
// and returns "2". The first of two equal keys wins.
std::string FieldTrialsView::Lookup(const std::string& key) const {
    // "Key1/Value1/Key2/Value2/": keys at even positions.
    size_t pos = 0;
    while (pos < text_.size()) {
        const size_t k_end = text_.find('/', pos);
        if (k_end == std::string::npos) break;
        const size_t v_end = text_.find('/', k_end + 1);
        const std::string k = text_.substr(pos, k_end - pos);
        // A last value without its closing slash runs to the end of the text.
        const std::string v = text_.substr(k_end + 1, (v_end == std::string::npos ? text_.size() : v_end) - k_end - 1);
        if (k == key) return v;
        if (v_end == std::string::npos) break;
        pos = v_end + 1;
    }
    return {};
}

VideoEncoderFactory::CodecSupport VideoEncoderFactory::QueryCodecSupport(const SdpVideoFormat& format,
                                                                         std::optional<std::string> scalability_mode) const {
    CodecSupport s;
    // Asking for any scalability mode gives unsupported, even for a listed format.
    s.is_supported = !scalability_mode && IsCodecInList(GetSupportedFormats(), format);
    return s;
}

VideoDecoderFactory::CodecSupport VideoDecoderFactory::QueryCodecSupport(const SdpVideoFormat& format, bool reference_scaling) const {
    CodecSupport s;
    s.is_supported = !reference_scaling && IsCodecInList(GetSupportedFormats(), format);
    return s;
}

}  // namespace webrtc
