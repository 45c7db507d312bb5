// The encoder interface our coders implement and the layer calls: initialise, encode frames (a frame type per
// simulcast stream: key or delta), rates, and the callback that takes each encoded image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/api/video/video_frame.h"
#include "webrtc/api/video_codecs/encoded_image.h"
#include "webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

class EncodedImageCallback {
public:
    struct Result {
        enum Error { OK, ERROR_SEND_FAILED };
        explicit Result(Error e) : error(e) {}
        Result(Error e, uint32_t id) : error(e), frame_id(id) {}
        Error error;
        uint32_t frame_id = 0;
        bool drop_next_frame = false;
    };
    enum class DropReason : uint8_t { kDroppedByMediaOptimizations, kDroppedByEncoder };
    virtual ~EncodedImageCallback() = default;
    // Called on the encoder's thread for each encoded image, before Encode returns or later.
    virtual Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) = 0;
    virtual void OnDroppedFrame(DropReason reason) {}
};

// Bit rate per spatial (simulcast) layer and temporal layer, in bit/s.
class VideoBitrateAllocation {
public:
    bool SetBitrate(size_t spatial, size_t temporal, uint32_t bps);
    uint32_t GetBitrate(size_t spatial, size_t temporal) const;
    bool HasBitrate(size_t spatial, size_t temporal) const;
    uint32_t GetSpatialLayerSum(size_t spatial) const;
    uint32_t get_sum_bps() const;
    uint32_t get_sum_kbps() const { return (get_sum_bps() + 500) / 1000; }
    bool IsSpatialLayerUsed(size_t spatial) const;
    bool operator==(const VideoBitrateAllocation& o) const { return bps_ == o.bps_; }

private:
    std::array<std::array<std::optional<uint32_t>, kMaxTemporalStreams>, kMaxSpatialLayers> bps_{};
};

class VideoEncoder {
public:
    struct Capabilities {
        explicit Capabilities(bool loss_notification) : loss_notification(loss_notification) {}
        bool loss_notification;
    };
    struct Settings {
        Settings(const Capabilities& caps, int number_of_cores, size_t max_payload_size)
            : capabilities(caps), number_of_cores(number_of_cores), max_payload_size(max_payload_size) {}
        Capabilities capabilities;
        int number_of_cores;
        size_t max_payload_size;
        std::optional<int> encoder_thread_limit;
    };
    struct RateControlParameters {
        RateControlParameters() = default;
        RateControlParameters(const VideoBitrateAllocation& b, double fps) : bitrate(b), target_bitrate(b), framerate_fps(fps) {}
        VideoBitrateAllocation bitrate;
        VideoBitrateAllocation target_bitrate;
        double framerate_fps = 0.0;
        int64_t bandwidth_allocation_bps = 0;
    };
    struct ResolutionBitrateLimits {
        int frame_size_pixels = 0;
        int min_start_bitrate_bps = 0;
        int min_bitrate_bps = 0;
        int max_bitrate_bps = 0;
    };
    struct ScalingSettings {
        ScalingSettings() = default;
        ScalingSettings(int low, int high) : thresholds(std::make_pair(low, high)) {}
        std::optional<std::pair<int, int>> thresholds;
        int min_pixels_per_frame = 320 * 180;
    };
    struct EncoderInfo {
        ScalingSettings scaling_settings;
        int requested_resolution_alignment = 1;
        bool apply_alignment_to_all_simulcast_layers = false;
        bool supports_native_handle = false;
        std::string implementation_name = "unknown";
        bool has_trusted_rate_controller = false;
        bool is_hardware_accelerated = false;
        bool supports_simulcast = false;
        std::vector<ResolutionBitrateLimits> resolution_bitrate_limits;
        std::vector<VideoFrameBuffer::Type> preferred_pixel_formats;
        std::optional<bool> is_qp_trusted;
    };

    virtual ~VideoEncoder() = default;
    // 0 OK; -4 bad settings; -15 simulcast settings it cannot serve; -1 other failures.
    virtual int InitEncode(const VideoCodec* codec_settings, const Settings& settings) = 0;
    virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
    virtual int32_t Release() = 0;
    // `frame_types` has one entry per simulcast stream (or is null: deltas); kVideoFrameKey asks for a key
    // frame. 0 OK, -7 not initialised, -16 the encoder failed.
    virtual int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) = 0;
    virtual void SetRates(const RateControlParameters& parameters) = 0;
    virtual void OnPacketLossRateUpdate(float packet_loss_rate) {}
    virtual void OnRttUpdate(int64_t rtt_ms) {}
    virtual void SetFecControllerOverride(void* fec_controller_override) {}
    virtual EncoderInfo GetEncoderInfo() const { return EncoderInfo(); }
};

}  // namespace webrtc
