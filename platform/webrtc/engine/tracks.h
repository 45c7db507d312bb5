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

class LocalVideoTrack : public VideoTrackInterface {
public:
    LocalVideoTrack(std::string id, scoped_refptr<VideoTrackSourceInterface> source);
    ~LocalVideoTrack() override;
    std::string kind() const override { return kVideoKind; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    bool set_enabled(bool e) override {
        enabled_ = e;
        return true;
    }
    TrackState state() const override { return kLive; }
    VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
    // A disabled track hands its sinks black frames.
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override;
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override;

private:
    class BlackingSink;
    const std::string id_;
    const scoped_refptr<VideoTrackSourceInterface> source_;
    std::atomic<bool> enabled_{true};
    std::mutex mutex_;
    std::map<VideoSinkInterface<VideoFrame>*, std::unique_ptr<BlackingSink>> sinks_;  // each sink behind its wrapper
};

class RemoteVideoTrack : public VideoTrackInterface {
public:
    explicit RemoteVideoTrack(std::string id) : id_(std::move(id)) {}
    std::string kind() const override { return kVideoKind; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    bool set_enabled(bool e) override {
        enabled_ = e;
        return true;
    }
    TrackState state() const override { return kLive; }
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
    const std::string id_;
    std::atomic<bool> enabled_{true};
    VideoBroadcaster broadcaster_;
};

class AudioTrack : public AudioTrackInterface {
public:
    AudioTrack(std::string id, scoped_refptr<AudioSourceInterface> source) : id_(std::move(id)), source_(std::move(source)) {}
    std::string kind() const override { return kAudioKind; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    bool set_enabled(bool e) override {
        enabled_ = e;
        return true;
    }
    TrackState state() const override { return kLive; }
    AudioSourceInterface* GetSource() const override { return source_.get(); }
    void AddSink(AudioTrackSinkInterface* sink) override;
    void RemoveSink(AudioTrackSinkInterface* sink) override;
    // A decoded block of a remote track, handed to the sinks.
    void Deliver(const int16_t* data, int rate, size_t channels, size_t frames, std::optional<int64_t> capture_ms);

private:
    const std::string id_;
    const scoped_refptr<AudioSourceInterface> source_;
    std::atomic<bool> enabled_{true};
    std::mutex mutex_;
    std::vector<AudioTrackSinkInterface*> sinks_;
};

}  // namespace webrtc::engine
