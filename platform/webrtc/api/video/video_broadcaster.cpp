/*
 * Passes frames to registered sinks and works out which frames to keep, and at what size, under
 * pixel and rate limits. The broadcaster merges its sinks' wants into one set, which has the form
 * the adapter takes as its limits. Each class guards its state with its own mutex. The broadcaster
 * holds its lock while it calls the sinks, so a sink must not call back into it from a frame
 * callback, and RemoveSink waits for a delivery in progress.
 */
#include "webrtc/api/video/video_broadcaster.h"

#include <algorithm>

namespace webrtc {

void VideoBroadcaster::AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) {
    std::lock_guard lock(mutex_);
    for (auto& e : sinks_)
        if (e.sink == sink) {
            e.wants = wants;
            return;
        }
    sinks_.push_back({sink, wants});
}

void VideoBroadcaster::RemoveSink(VideoSinkInterface<VideoFrame>* sink) {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [&](const Entry& e) { return e.sink == sink; });
}

bool VideoBroadcaster::frame_wanted() const {
    std::lock_guard lock(mutex_);
    // Inactive sinks count here too, although wants() and OnFrame skip them.
    return !sinks_.empty();
}

VideoSinkWants VideoBroadcaster::wants() const {
    std::lock_guard lock(mutex_);
    // Starts from the defaults, meaning no limits, so with no active sink the source is left
    // unrestricted. black_frames is not merged, since OnFrame handles it per sink.
    VideoSinkWants w;
    for (const auto& e : sinks_) {
        if (!e.wants.is_active) continue;
        w.rotation_applied |= e.wants.rotation_applied;
        w.max_pixel_count = std::min(w.max_pixel_count, e.wants.max_pixel_count);
        if (e.wants.target_pixel_count)
            w.target_pixel_count = std::min(w.target_pixel_count.value_or(0x7fffffff), *e.wants.target_pixel_count);
        w.max_framerate_fps = std::min(w.max_framerate_fps, e.wants.max_framerate_fps);
        w.resolution_alignment = std::max(w.resolution_alignment, e.wants.resolution_alignment);
    }
    // A target at or above the merged maximum adds nothing. With one sink's maximum at 230400 and
    // another's target at 400000, the target is cleared.
    if (w.target_pixel_count && *w.target_pixel_count >= w.max_pixel_count) w.target_pixel_count.reset();
    return w;
}

void VideoBroadcaster::OnFrame(const VideoFrame& frame) {
    std::lock_guard lock(mutex_);
    for (const auto& e : sinks_) {
        if (!e.wants.is_active) continue;
        // A frame without a buffer has width 0 and is passed on as it is, because I420Buffer
        // checks that its size is positive.
        if (e.wants.black_frames && frame.width() > 0) {
            auto black = I420Buffer::Create(frame.width(), frame.height());
            I420Buffer::SetBlack(black.get());
            // Copying the frame keeps its stamps and rotation, and leaves the original buffer for
            // the other sinks.
            VideoFrame copy = frame;
            copy.set_video_frame_buffer(black);
            e.sink->OnFrame(copy);
        } else {
            e.sink->OnFrame(frame);
        }
    }
}

void VideoBroadcaster::OnDiscardedFrame() {
    std::lock_guard lock(mutex_);
    for (const auto& e : sinks_) e.sink->OnDiscardedFrame();
}

void VideoAdapter::OnSinkWants(const VideoSinkWants& wants) {
    std::lock_guard lock(mutex_);
    max_pixel_count_ = wants.max_pixel_count;
    target_pixel_count_ = wants.target_pixel_count;
    max_fps_ = wants.max_framerate_fps;
    // AdaptFrameResolution divides by the alignment, so it must be at least 1.
    alignment_ = std::max(1, wants.resolution_alignment);
}

void VideoAdapter::OnOutputFormatRequest(const std::optional<std::pair<int, int>>&, const std::optional<int>& max_pixel_count,
                                         const std::optional<int>& max_fps) {
    std::lock_guard lock(mutex_);
    requested_max_pixels_ = max_pixel_count;
    requested_max_fps_ = max_fps;
    // Pacing starts afresh with the next frame, as the old slot was spaced for the former rate.
    next_frame_ns_.reset();
}

bool VideoAdapter::AdaptFrameResolution(int in_width, int in_height, int64_t in_timestamp_ns, int* cropped_width,
                                        int* cropped_height, int* out_width, int* out_height) {
    std::lock_guard lock(mutex_);
    if (in_width <= 0 || in_height <= 0) return false;
    // Frame rate: keep a frame when it is not earlier than the next slot (with a little slack for jitter).
    const int fps = std::min(max_fps_, requested_max_fps_.value_or(0x7fffffff));
    if (fps <= 0) return false;
    if (fps < 1000) {
        const int64_t interval = 1'000'000'000LL / fps;
        // At 30 fps the interval is about 33.3 ms and the slack 3.3 ms. After a frame at 0 ms the
        // next slot is 33.3, so one at 16.7 ms is dropped and one at 31 ms is kept.
        if (next_frame_ns_ && in_timestamp_ns < *next_frame_ns_ - interval / 10) return false;
        // After a gap longer than one interval the slots restart at this frame; otherwise the
        // lagging slot would let a burst through.
        if (!next_frame_ns_ || in_timestamp_ns - *next_frame_ns_ > interval) next_frame_ns_ = in_timestamp_ns;
        *next_frame_ns_ += interval;
    }
    // Size: the largest step of 3/4 and 1/2 fractions whose pixels fit under the limit (or come nearest the
    // target), as encoders scale best by such fractions.
    const int64_t limit = std::min<int64_t>(max_pixel_count_, requested_max_pixels_.value_or(0x7fffffff));
    const int64_t target = target_pixel_count_.value_or(static_cast<int>(std::min<int64_t>(limit, 0x7fffffff)));
    const int64_t in_pixels = static_cast<int64_t>(in_width) * in_height;
    int num = 1, den = 1;
    // 1280x720 is 921600 pixels. Under a limit of 300000, 3/4 leaves 518400, still too many, and
    // 1/2 leaves 230400, so the output is 640x360.
    while (in_pixels * num * num / (static_cast<int64_t>(den) * den) > std::min(limit, std::max<int64_t>(target, 1))) {
        // Steps: 3/4, 1/2, 3/8, 1/4, 3/16, ...
        if (num == 3) {
            num = 1;
            den /= 2;
        } else {
            num = 3;
            den *= 4;
        }
        if (static_cast<int64_t>(in_width) * num / den < 2) break;
    }
    *cropped_width = in_width;
    *cropped_height = in_height;
    // Each side is rounded down to a multiple of the alignment, but never below one multiple: 202
    // with alignment 4 becomes 200.
    const int a = alignment_;
    *out_width = std::max(a, static_cast<int>(static_cast<int64_t>(in_width) * num / den / a * a));
    *out_height = std::max(a, static_cast<int>(static_cast<int64_t>(in_height) * num / den / a * a));
    return true;
}

}  // namespace webrtc
