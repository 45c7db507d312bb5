// Bit rates over simulcast streams and temporal layers, and the temporal layering of one stream (L1T1-L1T3).
#pragma once

#include <memory>
#include <vector>

#include "webrtc/api/video_codecs/video_codec.h"
#include "webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

struct VideoBitrateAllocationParameters {
    VideoBitrateAllocationParameters(uint32_t total_bitrate_bps, double framerate) : total_bitrate_bps(total_bitrate_bps), framerate(framerate) {}
    uint32_t total_bitrate_bps;
    double framerate;
};

// Shares a total over the codec's simulcast streams, lowest first: each active stream gets its minimum, then
// streams are filled to their targets in order, and what is left goes to the highest active stream up to its
// maximum; a stream whose minimum no longer fits gets nothing (nor do those above it). Without simulcast
// streams the codec's own limits apply. Each stream's rate is split over its temporal layers (2 layers:
// 60/40 %, 3 layers: 40/20/40 %).
class SimulcastRateAllocator {
public:
    explicit SimulcastRateAllocator(const VideoCodec& codec) : codec_(codec) {}
    VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters);
    // The share of temporal layer `layer` of `layers` (0 when out of range).
    static double TemporalShare(int layers, int layer);

private:
    int TemporalLayers(int stream) const;
    VideoCodec codec_;
};

// The frame pattern of a scalable stream: which layer each frame belongs to and which buffers it reads and
// updates.
class ScalableVideoController {
public:
    struct StreamLayersConfig {
        int num_spatial_layers = 1;
        int num_temporal_layers = 1;
        bool uses_reference_scaling = false;
    };
    struct CodecBufferUsage {
        int id = 0;
        bool referenced = false;
        bool updated = false;
        bool operator==(const CodecBufferUsage&) const = default;
    };
    struct LayerFrameConfig {
        int spatial_id = 0;
        int temporal_id = 0;
        bool is_keyframe = false;
        std::vector<CodecBufferUsage> buffers;
    };
    virtual ~ScalableVideoController() = default;
    virtual StreamLayersConfig StreamConfig() const = 0;
    // The next frame's layer and buffers; `restart` starts the pattern again with a key frame.
    virtual std::vector<LayerFrameConfig> NextFrameConfig(bool restart) = 0;
    // Layers whose rate is 0 are left out of the pattern until they get a rate again.
    virtual void OnRatesUpdated(const VideoBitrateAllocation& bitrates) = 0;
};

// L1T1, L1T2 or L1T3; null for other modes (the built-in coders have no spatial layers).
std::unique_ptr<ScalableVideoController> CreateScalabilityStructure(ScalabilityMode mode);

}  // namespace webrtc
