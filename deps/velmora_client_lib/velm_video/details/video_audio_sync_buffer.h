// Keeps the video of an incoming stream from running ahead of its audio: decoded frames and audio blocks both
// pass through; while sync is on, a frame whose time lies after the latest audio time waits (at most 10 do)
// until audio reaches it. Audio goes on at once to a callback.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "webrtc/api/video/video_frame.h"

namespace com::velmora::video {

class SyncedAudioVideoForwardSink : public webrtc::VideoSinkInterface<webrtc::VideoFrame>,
                                    public webrtc::AudioTrackSinkInterface {
public:
    virtual void OnConstraintsChanged() {}
};

class VideoAudioSyncBuffer : public SyncedAudioVideoForwardSink {
public:
    using Audio_Callback = std::function<void(const void* data, int bits_per_sample, int sample_rate,
                                              size_t channels, size_t frames, int64_t time_ms, float volume)>;
    static constexpr size_t kMaxHeldFrames = 10;

    // The sink is called with the buffer's lock held: it must not call back into the buffer.
    void OnFrame(const webrtc::VideoFrame& frame) override;
    void SetSink(std::shared_ptr<webrtc::VideoSinkInterface<webrtc::VideoFrame>> sink);
    void SetAudioCallback(Audio_Callback callback);
    // Told the size of the first frame passed on to the sink (once), with the buffer's lock held.
    void SetFirstFrameCallback(std::function<void(int width, int height)> callback);
    void SetSyncEnabled(bool enabled);
    void SetVolume(float volume);
    // Without a capture time the block counts as captured now (TimeMillis).
    void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                size_t number_of_frames) override;
    void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                size_t number_of_frames, std::optional<int64_t> absolute_capture_timestamp_ms) override;

    // A frame's time: its NTP time in ms, or its render time when it has none (-1).
    static int64_t FrameTimeMs(const webrtc::VideoFrame& frame);

private:
    // With the lock held: `frame` to the sink; the first one is logged.
    void PassOn(const webrtc::VideoFrame& frame, bool waited);

    std::mutex mutex_;
    std::shared_ptr<webrtc::VideoSinkInterface<webrtc::VideoFrame>> sink_;
    Audio_Callback audio_callback_;
    std::function<void(int, int)> first_frame_callback_;
    bool sync_ = false;
    float volume_ = 1.0f;
    std::deque<webrtc::VideoFrame> held_;  // oldest first
    int64_t audio_time_ms_ = 0;
    bool passed_on_ = false;
};

}  // namespace com::velmora::video
