/*
 * Connects sources and receive paths to the sinks registered on them. A local video track
 * registers a wrapper per sink with its source, so each frame passes the enabled check on its way;
 * an audio track passes the sink itself to its source, if it has one, and also keeps it for blocks
 * given to Deliver. Sinks are held as raw pointers, so they must be removed before they are
 * destroyed.
 */
#include "webrtc/engine/tracks.h"

#include <algorithm>

namespace webrtc {

void PushAudioSource::AddSink(AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void PushAudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

void PushAudioSource::OnData(const void* data, int bits, int rate, size_t channels, size_t frames) {
    // Held during delivery, so once RemoveSink returns no call to that sink is running. A sink
    // must not add or remove sinks from OnData: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    for (auto* s : sinks_) s->OnData(data, bits, rate, channels, frames);
}

namespace engine {

// Between a local track and its sink: while the track is disabled, black frames of the same size and stamps.
class LocalVideoTrack::BlackingSink final : public VideoSinkInterface<VideoFrame> {
public:
    BlackingSink(VideoSinkInterface<VideoFrame>* sink, const std::atomic<bool>* enabled) : sink_(sink), enabled_(enabled) {}
    void OnFrame(const VideoFrame& frame) override {
        // Read for each frame, so a toggle takes effect on the next one without registering again.
        if (enabled_->load()) return sink_->OnFrame(frame);
        auto black = I420Buffer::Create(frame.width(), frame.height());
        I420Buffer::SetBlack(black.get());
        // Only the copy gets the black buffer; the caller's frame is const and may go to other
        // sinks.
        VideoFrame copy = frame;
        copy.set_video_frame_buffer(black);
        sink_->OnFrame(copy);
    }

private:
    VideoSinkInterface<VideoFrame>* const sink_;
    const std::atomic<bool>* const enabled_;
};

LocalVideoTrack::LocalVideoTrack(std::string id, scoped_refptr<VideoTrackSourceInterface> source)
    : TrackBase(kVideoKind, std::move(id)), source_(std::move(source)) {}

LocalVideoTrack::~LocalVideoTrack() {
    // The source has the wrappers' raw pointers, so they are withdrawn before sinks_ destroys
    // them.
    for (auto& [sink, wrapper] : sinks_) source_->RemoveSink(wrapper.get());
}

void LocalVideoTrack::AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) {
    std::lock_guard lock(mutex_);
    auto& wrapper = sinks_[sink];
    // A known sink keeps its wrapper, and the call below only updates its wants.
    if (!wrapper) wrapper = std::make_unique<BlackingSink>(sink, &enabled_);
    source_->AddOrUpdateSink(wrapper.get(), wants);
}

void LocalVideoTrack::RemoveSink(VideoSinkInterface<VideoFrame>* sink) {
    std::lock_guard lock(mutex_);
    auto it = sinks_.find(sink);
    if (it == sinks_.end()) return;
    source_->RemoveSink(it->second.get());
    sinks_.erase(it);
}

void AudioTrack::AddSink(AudioTrackSinkInterface* sink) {
    {
        std::lock_guard lock(mutex_);
        // Returning here also keeps a repeated sink from being passed to the source again.
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return;
        sinks_.push_back(sink);
    }
    if (source_) source_->AddSink(sink);
}

void AudioTrack::RemoveSink(AudioTrackSinkInterface* sink) {
    {
        std::lock_guard lock(mutex_);
        std::erase(sinks_, sink);
    }
    // Called after mutex_ is released, so the track's lock is not held while the source takes its
    // own.
    if (source_) source_->RemoveSink(sink);
}

void AudioTrack::Deliver(const int16_t* data, int rate, size_t channels, size_t frames, std::optional<int64_t> capture_ms) {
    // A disabled track drops the block; its sinks get no silence in its place.
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    for (auto* s : sinks_) s->OnData(data, 16, rate, channels, frames, capture_ms);
}

}  // namespace engine
}  // namespace webrtc
