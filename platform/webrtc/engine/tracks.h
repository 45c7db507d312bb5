// The layer's track objects: local video and audio tracks over their sources, and remote tracks that the
// receive paths feed (video frames through a broadcaster, audio blocks to the sinks).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/api/media_stream_interface.h"

namespace webrtc::engine {

// What every track of the layer has: its kind, id, live state and enabled flag.
template <class Interface>
class TrackBase : public Interface {
public:
    TrackBase(const char* kind, std::string id) : kind_(kind), id_(std::move(id)) {}
    std::string kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    bool set_enabled(bool e) override {
        enabled_ = e;
        return true;
    }
    MediaStreamTrackInterface::TrackState state() const override { return MediaStreamTrackInterface::kLive; }

protected:
    const char* const kind_;
    const std::string id_;
    std::atomic<bool> enabled_{true};
};

class LocalVideoTrack : public TrackBase<VideoTrackInterface> {
public:
    LocalVideoTrack(std::string id, scoped_refptr<VideoTrackSourceInterface> source);
    ~LocalVideoTrack() override;
    VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
    // A disabled track hands its sinks black frames.
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override;
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override;

private:
    class BlackingSink;
    const scoped_refptr<VideoTrackSourceInterface> source_;
    std::mutex mutex_;
    std::map<VideoSinkInterface<VideoFrame>*, std::unique_ptr<BlackingSink>> sinks_;  // each sink behind its wrapper
};

class RemoteVideoTrack : public TrackBase<VideoTrackInterface> {
public:
    explicit RemoteVideoTrack(std::string id) : TrackBase(kVideoKind, std::move(id)) {}
    VideoTrackSourceInterface* GetSource() const override { return nullptr; }
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override {
        broadcaster_.AddOrUpdateSink(sink, wants);
    }
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override { broadcaster_.RemoveSink(sink); }
    // A decoded frame from the receive path.
    void Deliver(const VideoFrame& frame) {
        if (enabled_) broadcaster_.OnFrame(frame);
    }

private:
    VideoBroadcaster broadcaster_;
};

class AudioTrack : public TrackBase<AudioTrackInterface> {
public:
    AudioTrack(std::string id, scoped_refptr<AudioSourceInterface> source) : TrackBase(kAudioKind, std::move(id)), source_(std::move(source)) {}
    AudioSourceInterface* GetSource() const override { return source_.get(); }
    void AddSink(AudioTrackSinkInterface* sink) override;
    void RemoveSink(AudioTrackSinkInterface* sink) override;
    // A decoded block of a remote track, handed to the sinks.
    void Deliver(const int16_t* data, int rate, size_t channels, size_t frames, std::optional<int64_t> capture_ms);

private:
    const scoped_refptr<AudioSourceInterface> source_;
    std::mutex mutex_;
    std::vector<AudioTrackSinkInterface*> sinks_;
};

}  // namespace webrtc::engine
