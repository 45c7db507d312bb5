// The one place where a session's frames are adapted: each frame from a camera, a desktop capturer or a
// decoder is sized once (the sinks' wants and an optional maximum resolution), converted once into the pixel
// format the encoder takes, written into the back block of the shared front/back pair that the page maps,
// published there and handed to the WebRTC sinks. Incoming sessions can pace frames to a 60 Hz grid.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "velmora_client_lib/velm_video/details/capture/capture_sink.h"
#include "velmora_client_lib/velm_video/details/stat_tracker_ema.h"
#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"
#include "webrtc/api/task_queue.h"
#include "webrtc/api/thread.h"
#include "webrtc/api/video/video_broadcaster.h"

struct AVFrame;
struct SwsContext;

namespace com::velmora::video {

namespace codec {
struct CoderInfo;
}
class BufferManager;
class I_Session_Frame_Subscribers;
class VLFrontBackBuffer;

class ScalableVideoSourceInterface : public webrtc::VideoSourceInterface<webrtc::VideoFrame> {
public:
    virtual void SetReservedFlag(bool value) = 0;
    virtual void SetMaxResolution(std::optional<std::pair<int, int>> size) = 0;
    virtual void SetUseOwnFrameIds(bool value) = 0;
    virtual void SetPaceFrames(bool value) = 0;
    virtual double GetProcessingTime() = 0;
    virtual double GetFrameInterval() = 0;
    virtual void SetEncoderInfo(std::shared_ptr<const codec::CoderInfo> info) = 0;
};

class ScalableVideoTransformerInterface : public ScalableVideoSourceInterface, public CaptureSinkInterface {};

class ScalableSharedVideoTransformer : public ScalableVideoTransformerInterface,
                                       public std::enable_shared_from_this<ScalableSharedVideoTransformer> {
public:
    using Clock = std::function<int64_t()>;  // steady µs

    // Neither the worker nor the subscribers may be empty; without buffers every frame is dropped. The clock and the factory of the pacing queue are for tests; empty
    // ones are the steady clock and the default factory.
    static std::shared_ptr<ScalableSharedVideoTransformer> Create(
        std::shared_ptr<webrtc::Thread> worker, std::shared_ptr<BufferManager> buffers,
        std::shared_ptr<I_Session_Frame_Subscribers> subscribers, Clock clock = {},
        std::function<std::unique_ptr<webrtc::TaskQueueFactory>()> queue_factory = {});
    ~ScalableSharedVideoTransformer() override;

    void AddOrUpdateSink(webrtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                         const webrtc::VideoSinkWants& wants) override;
    void RemoveSink(webrtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;
    void RequestRefreshFrame() override {}
    void SetReservedFlag(bool value) override;
    void SetMaxResolution(std::optional<std::pair<int, int>> size) override;
    void SetUseOwnFrameIds(bool value) override;
    void SetPaceFrames(bool value) override;
    double GetProcessingTime() override;
    double GetFrameInterval() override;
    void SetEncoderInfo(std::shared_ptr<const codec::CoderInfo> info) override;
    bool WantsFrames() override;
    void OnFrame(const webrtc::VideoFrame& frame) override;
    void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>& frame, uint16_t frame_id) override;

    // Frames that found no output buffer, since construction.
    uint64_t DroppedFrames() const { return dropped_.load(); }

private:
    using Size = std::pair<int, int>;
    ScalableSharedVideoTransformer(std::shared_ptr<webrtc::Thread> worker, std::shared_ptr<BufferManager> buffers,
                                   std::shared_ptr<I_Session_Frame_Subscribers> subscribers, Clock clock,
                                   std::function<std::unique_ptr<webrtc::TaskQueueFactory>()> queue_factory);
    int64_t now_us() const;
    Size AdaptSize(int width, int height, int64_t timestamp_us);
    // With the state mutex held.
    webrtc::scoped_refptr<VLAVBuffer> OutputBuffer(int format, Size size);
    void Dropped();
    void Process(const webrtc::VideoFrame& frame);
    void Pace(const webrtc::VideoFrame& frame);
    void Deliver(webrtc::VideoFrame frame, const webrtc::scoped_refptr<VLAVBuffer>& output);

    std::shared_ptr<webrtc::Thread> worker_;
    std::shared_ptr<BufferManager> buffers_;
    std::shared_ptr<I_Session_Frame_Subscribers> subscribers_;
    Clock clock_;
    std::function<std::unique_ptr<webrtc::TaskQueueFactory>()> queue_factory_fn_;

    util::StatTrackerEMA processing_{1.0 / 15};
    int64_t processing_mark_;
    util::StatTrackerEMA interval_{1.0 / 15};
    int64_t interval_mark_;
    std::atomic<uint16_t> frame_counter_{0};
    std::atomic<uint64_t> dropped_{0};
    int64_t last_drop_log_us_ = INT64_MIN;

    std::mutex state_mutex_;
    std::optional<Size> last_adapted_;
    std::optional<Size> max_resolution_;
    std::optional<Size> limit_box_;
    std::optional<Size> limit_input_;
    std::optional<Size> limit_max_;
    std::shared_ptr<VLFrontBackBuffer> front_back_;
    webrtc::VideoBroadcaster broadcaster_;
    webrtc::VideoAdapter adapter_;
    bool pace_ = false;
    bool reserved_ = true;
    bool own_frame_ids_ = false;
    std::mutex desktop_mutex_;
    AVFrame_Ptr intermediate_;
    SwsContext* context_ = nullptr;

    std::unique_ptr<webrtc::TaskQueueFactory> queue_factory_;
    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> render_queue_;
    int64_t next_render_tick_ = 0;
    std::shared_mutex pending_mutex_;
    std::optional<webrtc::VideoFrame> pending_;

    std::shared_mutex encoder_mutex_;
    bool native_buffers_ = false;
    bool bgra_accepted_ = false;
    std::vector<int> accepted_formats_;
};

}  // namespace com::velmora::video
