/*
 * Splits a total bit rate over streams and their temporal layers, and produces the frame pattern
 * such layers follow. The allocator first settles each stream's rate, in bits per second from
 * limits it multiplies by 1000, and then divides that rate over the layers. A temporal structure
 * takes an allocation through OnRatesUpdated and shortens its pattern when the upper layers have
 * no rate; the frames of later NextFrameConfig calls follow it.
 */
#include "webrtc/api/video_codecs/rate_allocation.h"

#include <algorithm>

namespace webrtc {

// The shares belong to whole layers, not frames. In the pattern T0 T2 T1 T2 the 0.4 of T2 covers
// two frames, so each gets 0.2, as T1 does, while T0 gets 0.4 for its single frame.
double SimulcastRateAllocator::TemporalShare(int layers, int layer) {
    static const double k2[] = {0.6, 0.4};
    static const double k3[] = {0.4, 0.2, 0.4};
    if (layer < 0 || layer >= layers) return 0;
    if (layers == 1) return 1;
    if (layers == 2) return k2[layer];
    if (layers == 3) return k3[layer];
    return 1.0 / layers;
}

int SimulcastRateAllocator::TemporalLayers(int stream) const {
    int n = 1;
    if (codec_.numberOfSimulcastStreams > 0)
        n = codec_.simulcastStream[stream].numberOfTemporalLayers;
    else if (codec_.codecType == kVideoCodecVP8)
        n = codec_.VP8().numberOfTemporalLayers;
    else if (codec_.codecType == kVideoCodecVP9)
        n = codec_.VP9().numberOfTemporalLayers;
    else if (codec_.codecType == kVideoCodecH264)
        n = codec_.H264().numberOfTemporalLayers;
    // An unset count of 0 becomes one layer, and a larger count is cut to 3, the most the share
    // tables and temporal structures cover.
    return std::clamp(n, 1, 3);
}

// Example with two streams of minimum, target and maximum 50/150/200 and 150/500/700, and a total
// of 700000: the minimums leave 500000, the targets take 100000 and 350000, and the last 50000
// goes to the upper stream, giving 150000 and 550000.
VideoBitrateAllocation SimulcastRateAllocator::Allocate(VideoBitrateAllocationParameters p) {
    std::vector<uint32_t> rates;
    const int streams = std::min<int>(codec_.numberOfSimulcastStreams, kMaxSimulcastStreams);
    if (streams <= 0) {
        uint32_t r = p.total_bitrate_bps;
        if (codec_.maxBitrate) r = std::min(r, codec_.maxBitrate * 1000);
        // Applied after the maximum, so the minimum wins: a total of 20000 with a minimum of 30
        // gives 30000, more than was offered. The active check comes last so that it can still
        // bring this to 0.
        if (r < codec_.minBitrate * 1000) r = codec_.minBitrate * 1000;
        if (!codec_.active) r = 0;
        rates.push_back(r);
    } else {
        rates.assign(static_cast<size_t>(streams), 0);
        uint32_t left = p.total_bitrate_bps;
        int top = -1;
        // Minimums, lowest stream first; a stream that does not fit stops the climb.
        for (int i = 0; i < streams; ++i) {
            const auto& s = codec_.simulcastStream[i];
            if (!s.active) continue;
            const uint32_t min = s.minBitrate * 1000;
            if (min > left) break;
            rates[static_cast<size_t>(i)] = min;
            left -= min;
            top = i;
        }
        // Up to the targets, in order.
        for (int i = 0; i <= top; ++i) {
            const auto& s = codec_.simulcastStream[i];
            if (!s.active) continue;
            // The inner min keeps the unsigned subtraction from wrapping when the minimum already
            // given lies above the target; the stream then gets nothing more here.
            const uint32_t add = std::min(left, s.targetBitrate * 1000 - std::min(s.targetBitrate * 1000, rates[static_cast<size_t>(i)]));
            rates[static_cast<size_t>(i)] += add;
            left -= add;
        }
        // The rest to the highest, up to its maximum.
        if (top >= 0) {
            const auto& s = codec_.simulcastStream[top];
            const uint32_t room = s.maxBitrate * 1000 - std::min(s.maxBitrate * 1000, rates[static_cast<size_t>(top)]);
            rates[static_cast<size_t>(top)] += std::min(left, room);
        }
    }
    VideoBitrateAllocation a;
    for (size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] == 0) continue;
        const int layers = TemporalLayers(static_cast<int>(i));
        // Sum of the layers below. A rate of 100001 over three layers gives 40000 and 20000 after
        // truncation, and the last layer takes 40001.
        uint32_t given = 0;
        for (int t = 0; t < layers; ++t) {
            // The last layer takes the rounding rest, so the layers add up to the stream's rate.
            const uint32_t r = t + 1 == layers ? rates[i] - given : static_cast<uint32_t>(rates[i] * TemporalShare(layers, t));
            a.SetBitrate(i, static_cast<size_t>(t), r);
            given += r;
        }
    }
    return a;
}

namespace {

// One spatial layer with 1 to 3 temporal layers: T0 frames reference and update buffer 0; with two layers
// T1 frames reference buffer 0; with three, the pattern T0 T2 T1 T2 has T1 update buffer 1, which the second
// T2 references.
class TemporalStructure final : public ScalableVideoController {
public:
    // All layers count as active until the first OnRatesUpdated.
    explicit TemporalStructure(int layers) : layers_(layers), active_(layers) {}
    StreamLayersConfig StreamConfig() const override { return {1, layers_, false}; }

    std::vector<LayerFrameConfig> NextFrameConfig(bool restart) override {
        if (restart) position_ = 0;
        LayerFrameConfig f;
        const int pattern = active_ == 3 ? 4 : active_ == 2 ? 2 : 1;
        const int slot = position_ % pattern;
        f.is_keyframe = restart || (position_ == 0 && !started_);
        started_ = true;
        if (slot == 0) {
            f.temporal_id = 0;
            // The fields are id, referenced, updated. A key frame reads nothing but still writes
            // buffer 0, which the frames after it depend on.
            f.buffers = {{0, !f.is_keyframe, true}};
        } else if (active_ == 2) {
            f.temporal_id = 1;
            f.buffers = {{0, true, false}};
        } else if (slot == 2) {
            f.temporal_id = 1;
            f.buffers = {{0, true, false}, {1, false, true}};
        } else {
            // The T2 frame in slot 1 leaves buffer 1 out, as that still holds a picture from
            // before the current T0; by slot 3 the T1 frame has renewed it.
            f.temporal_id = 2;
            f.buffers = slot == 1 ? std::vector<CodecBufferUsage>{{0, true, false}}
                                  : std::vector<CodecBufferUsage>{{0, true, false}, {1, true, false}};
        }
        ++position_;
        return {f};
    }

    void OnRatesUpdated(const VideoBitrateAllocation& bitrates) override {
        // T0 stays active whatever its rate. The count runs up to the highest layer with a rate,
        // so a zero below that layer does not shorten the pattern.
        int active = 1;
        for (int t = 1; t < layers_; ++t)
            if (bitrates.GetBitrate(0, static_cast<size_t>(t)) > 0) active = t + 1;
        active_ = active;
    }

private:
    const int layers_;
    int active_;
    int position_ = 0;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<ScalableVideoController> CreateScalabilityStructure(ScalabilityMode mode) {
    switch (mode) {
        case ScalabilityMode::kL1T1: return std::make_unique<TemporalStructure>(1);
        case ScalabilityMode::kL1T2: return std::make_unique<TemporalStructure>(2);
        case ScalabilityMode::kL1T3: return std::make_unique<TemporalStructure>(3);
        default: return nullptr;
    }
}

}  // namespace webrtc
