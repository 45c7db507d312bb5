/*
 * Uses the time of the latest audio block as a gate for video, with one mutex over all shared
 * state. OnFrame either forwards a frame or queues it; OnData moves the gate forward and releases
 * what has become due. Both end in PassOn, the one place that calls the sink, so the sink sees one
 * frame at a time.
 */
#include "velmora_client_lib/velm_video/details/video_audio_sync_buffer.h"

#include "velmlog/src/lib/log.h"
#include "webrtc/api/units.h"

namespace com::velmora::video {

int64_t VideoAudioSyncBuffer::FrameTimeMs(const webrtc::VideoFrame& frame)
{
    return frame.ntp_time_ms() == -1 ? frame.render_time_ms() : frame.ntp_time_ms();
}

void VideoAudioSyncBuffer::OnFrame(const webrtc::VideoFrame& frame)
{
    std::lock_guard lock(mutex_);
    if (!sink_) return;
    // The audio time starts at 0, so with sync on, frames with a positive time wait until audio
    // arrives. Past the limit the oldest held frame is dropped, not shown early.
    if (sync_ && FrameTimeMs(frame) > audio_time_ms_) {
        held_.push_back(frame);
        while (held_.size() > kMaxHeldFrames) held_.pop_front();
        return;
    }
    PassOn(frame, false);
}

void VideoAudioSyncBuffer::PassOn(const webrtc::VideoFrame& frame, bool waited)
{
    // The flag is never reset, so a new sink brings no second report, and a callback set after
    // this point is not called.
    if (!passed_on_) {
        passed_on_ = true;
        logging::logMessage(waited ? "Audio sync: first video frame passed on once the audio reached it"
                                   : "Audio sync: first video frame passed on at once",
                            logging::LogLevel_DEBUG, "", 0);
        if (first_frame_callback_) first_frame_callback_(frame.width(), frame.height());
    }
    sink_->OnFrame(frame);
}

void VideoAudioSyncBuffer::SetSink(std::shared_ptr<webrtc::VideoSinkInterface<webrtc::VideoFrame>> sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void VideoAudioSyncBuffer::SetFirstFrameCallback(std::function<void(int width, int height)> callback)
{
    std::lock_guard lock(mutex_);
    first_frame_callback_ = std::move(callback);
}

void VideoAudioSyncBuffer::SetAudioCallback(Audio_Callback callback)
{
    std::lock_guard lock(mutex_);
    audio_callback_ = std::move(callback);
}

void VideoAudioSyncBuffer::SetSyncEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    sync_ = enabled;
}

void VideoAudioSyncBuffer::SetVolume(float volume)
{
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

void VideoAudioSyncBuffer::OnData(const void* audio_data, int bits_per_sample, int sample_rate,
                                  size_t number_of_channels, size_t number_of_frames)
{
    OnData(audio_data, bits_per_sample, sample_rate, number_of_channels, number_of_frames, webrtc::TimeMillis());
}

void VideoAudioSyncBuffer::OnData(const void* audio_data, int bits_per_sample, int sample_rate,
                                  size_t number_of_channels, size_t number_of_frames,
                                  std::optional<int64_t> absolute_capture_timestamp_ms)
{
    const int64_t t = absolute_capture_timestamp_ms ? *absolute_capture_timestamp_ms : webrtc::TimeMillis();
    Audio_Callback callback;
    float volume;
    {
        // Callback and volume are copied under the lock and the callback runs without it, so it
        // may call the setters without deadlocking.
        std::lock_guard lock(mutex_);
        callback = audio_callback_;
        volume = volume_;
    }
    if (callback) callback(audio_data, bits_per_sample, sample_rate, number_of_channels, number_of_frames, t, volume);
    std::lock_guard lock(mutex_);
    audio_time_ms_ = t;
    std::optional<webrtc::VideoFrame> due;
    // Of several due frames only the newest reaches the sink. With 100, 120 and 140 held and audio
    // at 125, 100 is discarded, 120 is passed on and 140 stays.
    while (!held_.empty() && FrameTimeMs(held_.front()) <= t) {
        due = std::move(held_.front());
        held_.pop_front();
    }
    if (due && sink_) PassOn(*due, true);
}

}  // namespace com::velmora::video
