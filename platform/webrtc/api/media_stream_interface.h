// Tracks and their sources: a local video track takes frames from its source and hands them to its sinks
// (the sender among them); a remote track hands the received frames (or audio) to its sinks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "webrtc/api/ref_count.h"
#include "webrtc/api/video/video_broadcaster.h"
#include "webrtc/api/video/video_frame.h"

namespace webrtc {

class MediaSourceInterface : public RefCountInterface {
public:
    enum SourceState { kInitializing, kLive, kEnded, kMuted };
    virtual SourceState state() const = 0;
    virtual bool remote() const = 0;
};

class VideoTrackSourceInterface : public MediaSourceInterface, public VideoSourceInterface<VideoFrame> {
public:
    virtual bool is_screencast() const = 0;
    virtual std::optional<bool> needs_denoising() const = 0;
};

// The base of the sources the video layer writes: sinks are added to and removed from `source()`, the
// object that really produces frames (a broadcaster, say).
class VideoTrackSource : public VideoTrackSourceInterface {
public:
    explicit VideoTrackSource(bool remote) : remote_(remote) {}
    void SetState(SourceState state) { state_ = state; }
    SourceState state() const override { return state_; }
    bool remote() const override { return remote_; }
    bool is_screencast() const override { return false; }
    std::optional<bool> needs_denoising() const override { return std::nullopt; }
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override {
        source()->AddOrUpdateSink(sink, wants);
    }
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override { source()->RemoveSink(sink); }

protected:
    virtual VideoSourceInterface<VideoFrame>* source() = 0;

private:
    SourceState state_ = kInitializing;
    const bool remote_;
};

class MediaStreamTrackInterface : public RefCountInterface {
public:
    enum TrackState { kLive, kEnded };
    static constexpr const char kVideoKind[] = "video";
    static constexpr const char kAudioKind[] = "audio";
    virtual std::string kind() const = 0;
    virtual std::string id() const = 0;
    virtual bool enabled() const = 0;
    // A disabled video track sends black frames; a disabled audio track sends silence.
    virtual bool set_enabled(bool enable) = 0;
    virtual TrackState state() const = 0;
};

class VideoTrackInterface : public MediaStreamTrackInterface, public VideoSourceInterface<VideoFrame> {
public:
    // The source of a local track; null for a remote one.
    virtual VideoTrackSourceInterface* GetSource() const = 0;
};

// Audio of a local track: the source hands 10 ms blocks of 16-bit PCM to its sinks (the sender).
class AudioSourceInterface : public MediaSourceInterface {
public:
    virtual void AddSink(AudioTrackSinkInterface* sink) = 0;
    virtual void RemoveSink(AudioTrackSinkInterface* sink) = 0;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
public:
    virtual AudioSourceInterface* GetSource() const = 0;
    // Sinks get the track's audio: a remote track's decoded blocks, a local track's source blocks.
    virtual void AddSink(AudioTrackSinkInterface* sink) = 0;
    virtual void RemoveSink(AudioTrackSinkInterface* sink) = 0;
};

// A source that broadcasts the 16-bit PCM blocks given to OnData to its sinks (tests and local capture).
class PushAudioSource : public AudioSourceInterface, public AudioTrackSinkInterface {
public:
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    void AddSink(AudioTrackSinkInterface* sink) override;
    void RemoveSink(AudioTrackSinkInterface* sink) override;
    void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override;

private:
    std::mutex mutex_;
    std::vector<AudioTrackSinkInterface*> sinks_;
};

// A source fed by its owner through OnFrame.
class PushVideoSource : public VideoTrackSource {
public:
    PushVideoSource() : VideoTrackSource(false) { SetState(kLive); }
    void PushFrame(const VideoFrame& frame) { broadcaster_.OnFrame(frame); }
    bool HasSinks() const { return broadcaster_.frame_wanted(); }

protected:
    VideoSourceInterface<VideoFrame>* source() override { return &broadcaster_; }

private:
    VideoBroadcaster broadcaster_;
};

}  // namespace webrtc
