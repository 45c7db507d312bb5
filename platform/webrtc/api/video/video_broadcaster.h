// Fans frames out to many sinks, and combines their wants for the source: the smallest pixel limit and frame
// rate, rotation applied when any sink asks for it.
#pragma once

#include <mutex>
#include <vector>

#include "webrtc/api/video/video_frame.h"

namespace webrtc {

class VideoBroadcaster : public VideoSourceInterface<VideoFrame>, public VideoSinkInterface<VideoFrame> {
public:
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override;
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override;
    // True when any sink is registered.
    bool frame_wanted() const;
    // The combined wants of the active sinks.
    VideoSinkWants wants() const;
    // Hands `frame` to every active sink; a sink that wants black frames gets a black frame of the same size.
    void OnFrame(const VideoFrame& frame) override;
    void OnDiscardedFrame() override;

private:
    struct Entry {
        VideoSinkInterface<VideoFrame>* sink;
        VideoSinkWants wants;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> sinks_;
};

// Chooses the output size and drops frames so that a source meets its sink's pixel and frame-rate limits.
class VideoAdapter {
public:
    // The sinks' wants: limits of pixels and frame rate (0x7fffffff: none).
    void OnSinkWants(const VideoSinkWants& wants);
    // Asks for at most this output, whatever the orientation; a missing value lifts that limit.
    void OnOutputFormatRequest(const std::optional<std::pair<int, int>>& target_aspect_ratio,
                               const std::optional<int>& max_pixel_count, const std::optional<int>& max_fps);
    // For a frame of in_width x in_height captured at in_timestamp_ns: false when the frame is to be dropped;
    // otherwise the crop (centred, keeping the input's aspect) and the output size, scaled by a power-of-two
    // or 3/4 step fraction and rounded to the wanted alignment.
    bool AdaptFrameResolution(int in_width, int in_height, int64_t in_timestamp_ns, int* cropped_width,
                              int* cropped_height, int* out_width, int* out_height);

private:
    std::mutex mutex_;
    int max_pixel_count_ = 0x7fffffff;
    std::optional<int> target_pixel_count_;
    int max_fps_ = 0x7fffffff;
    int alignment_ = 1;
    std::optional<int> requested_max_pixels_;
    std::optional<int> requested_max_fps_;
    std::optional<int64_t> next_frame_ns_;
};

}  // namespace webrtc
