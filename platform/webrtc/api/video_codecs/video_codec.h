// Codec types, the encoder's configuration (size, rates, simulcast streams, per-codec settings) and the
// result codes every coder answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace webrtc {

enum VideoCodecType {
    kVideoCodecGeneric = 0,
    kVideoCodecVP8 = 1,
    kVideoCodecVP9 = 2,
    kVideoCodecAV1 = 3,
    kVideoCodecH264 = 4,
    kVideoCodecH265 = 5,
};
// "VP8", "VP9", "AV1", "H264", "H265" or "Generic".
const char* CodecTypeToPayloadString(VideoCodecType type);
VideoCodecType PayloadStringToCodecType(const std::string& name);

// Result codes of the encoders and decoders.
constexpr int WEBRTC_VIDEO_CODEC_OK = 0;
constexpr int WEBRTC_VIDEO_CODEC_ERROR = -1;
constexpr int WEBRTC_VIDEO_CODEC_MEMORY = -3;
constexpr int WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4;
constexpr int WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7;
constexpr int WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE = -13;
constexpr int WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED = -15;
constexpr int WEBRTC_VIDEO_CODEC_ENCODER_FAILURE = -16;
// A decoder's refusal of the stream itself, which another key frame of it would meet again: a format it does not
// show, and pictures past its bound on one picture or the viewer's budget for all of them. The receiver stops
// asking for key frames until a frame decodes; a plain error (-1) may be a loss that a key frame mends.
constexpr int WEBRTC_VIDEO_CODEC_REFUSED_FORMAT = -20;
constexpr int WEBRTC_VIDEO_CODEC_REFUSED_BUDGET = -21;

enum class H264PacketizationMode { NonInterleaved = 0, SingleNalUnit = 1 };
// What an H.264 encoder is made with.
struct H264EncoderSettings {
    H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
};
enum class InterLayerPredMode { kOff = 0, kOn = 1, kOnKeyPic = 2 };
enum class VideoCodecMode { kRealtimeVideo, kScreensharing };
enum class ScalabilityMode : uint8_t { kL1T1, kL1T2, kL1T3, kL2T1, kL2T2, kL2T3, kL3T1, kL3T2, kL3T3, kS2T1, kS3T1 };
std::optional<ScalabilityMode> ScalabilityModeFromString(const std::string& text);
const char* ScalabilityModeToString(ScalabilityMode mode);

struct VideoCodecVP8 {
    bool denoisingOn = true;
    bool automaticResizeOn = false;
    int keyFramesInterval = 3000;
    unsigned char numberOfTemporalLayers = 1;
};
struct VideoCodecVP9 {
    bool denoisingOn = true;
    int keyFramesInterval = 3000;
    bool adaptiveQpMode = true;
    bool automaticResizeOn = true;
    unsigned char numberOfSpatialLayers = 1;
    unsigned char numberOfTemporalLayers = 1;
    bool flexibleMode = false;
    InterLayerPredMode interLayerPred = InterLayerPredMode::kOn;
};
struct VideoCodecH264 {
    int keyFrameInterval = 3000;
    unsigned char numberOfTemporalLayers = 1;
};

struct SimulcastStream {
    int width = 0;
    int height = 0;
    float maxFramerate = 0;
    unsigned char numberOfTemporalLayers = 1;
    unsigned int maxBitrate = 0;     // kbit/s
    unsigned int targetBitrate = 0;  // kbit/s
    unsigned int minBitrate = 0;     // kbit/s
    unsigned int qpMax = 0;
    bool active = true;
};

constexpr int kMaxSimulcastStreams = 3;
constexpr int kMaxSpatialLayers = 5;
constexpr int kMaxTemporalStreams = 4;

class VideoCodec {
public:
    VideoCodecType codecType = kVideoCodecGeneric;
    uint16_t width = 0;
    uint16_t height = 0;
    unsigned int startBitrate = 0;  // kbit/s
    unsigned int maxBitrate = 0;    // kbit/s
    unsigned int minBitrate = 0;    // kbit/s
    uint32_t maxFramerate = 0;
    bool active = true;
    unsigned int qpMax = 56;
    unsigned char numberOfSimulcastStreams = 0;
    SimulcastStream simulcastStream[kMaxSimulcastStreams];
    SimulcastStream spatialLayers[kMaxSpatialLayers];
    VideoCodecMode mode = VideoCodecMode::kRealtimeVideo;
    bool expect_encode_from_texture = false;

    VideoCodecVP8* VP8() { return &vp8_; }
    const VideoCodecVP8& VP8() const { return vp8_; }
    VideoCodecVP9* VP9() { return &vp9_; }
    const VideoCodecVP9& VP9() const { return vp9_; }
    VideoCodecH264* H264() { return &h264_; }
    const VideoCodecH264& H264() const { return h264_; }
    std::optional<ScalabilityMode> GetScalabilityMode() const { return scalability_mode_; }
    void SetScalabilityMode(ScalabilityMode m) { scalability_mode_ = m; }
    void UnsetScalabilityMode() { scalability_mode_.reset(); }
    bool GetFrameDropEnabled() const { return frame_drop_enabled_; }
    void SetFrameDropEnabled(bool e) { frame_drop_enabled_ = e; }

private:
    VideoCodecVP8 vp8_;
    VideoCodecVP9 vp9_;
    VideoCodecH264 h264_;
    std::optional<ScalabilityMode> scalability_mode_;
    bool frame_drop_enabled_ = true;
};

}  // namespace webrtc
