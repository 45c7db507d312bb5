// The encoder factory of sessions relayed through the selective forwarding unit: every peer connection gets a
// thin receiver, and all receivers of one codec name share one real encoder in a broadcaster, which encodes
// each frame once after every receiver offered it, merges their key-frame requests, hands each encoded image
// to every receiver and combines their rate wishes into one set of rates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "webrtc/api/video_codecs/key_frame_answer_pacer.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace com::velmora::video::codec {

// The outbound session's encoding limits; the first value is the bitrate cap in bit/s, the others are not
// read here.
using Stream_Limits = std::array<int64_t, 4>;

class VelmoraSFUEncoderReceiver;

class VelmoraSFUEncoderBroadcaster : public webrtc::VideoEncoder, public webrtc::EncodedImageCallback {
public:
    // Creates the encoder through `factory` (it may be null: the broadcaster answers -7 then) and registers
    // itself as the encoder's callback. Logs "ENCODER create: <name>".
    VelmoraSFUEncoderBroadcaster(const webrtc::Environment& env, InternalVelmoraEncoderFactory& factory,
                                 const webrtc::SdpVideoFormat& format);
    // Over an encoder made elsewhere (tests hand in a recording one).
    VelmoraSFUEncoderBroadcaster(CreatedEncoder created, std::string name);
    // Logs "ENCODER destory: <name>", unregisters from the encoder, releases it.
    ~VelmoraSFUEncoderBroadcaster() override;

    // The encoder's answer under the encoder lock; -7 without an encoder.
    int InitEncode(const webrtc::VideoCodec* codec_settings, const Settings& settings) override;
    // Ignored: the receivers' callbacks are the broadcaster's own list. Returns 0.
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
    int32_t Release() override;
    // Counts the offers of one frame (by its id): the last receiver's call encodes it, with the merged frame
    // types (a key request from anyone wins, answered at most once per kMinKeyFrameAnswerIntervalUs for all
    // receivers together: one asked meanwhile is answered by the first frame after it); earlier calls return 0.
    // A new id abandons a pending frame.
    int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* frame_types) override;
    // Logs "RATE UPDATE <kbit/s>, fps: <fps>" and hands the rates to the encoder.
    void SetRates(const RateControlParameters& parameters) override;
    void OnPacketLossRateUpdate(float packet_loss_rate) override;
    void OnRttUpdate(int64_t rtt_ms) override;
    EncoderInfo GetEncoderInfo() const override;

    // Delivered from inside the encoder's Encode (encoder lock held): every callback in list order.
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info) override;
    void OnDroppedFrame(DropReason reason) override;

    // The session's limits; a cap below a receiver's wish scales that receiver's allocations down.
    void SetStreamLimits(std::optional<Stream_Limits> limits);

    // The clock the key-frame requests are paced by, microseconds (TimeMicros unless a test sets another).
    void SetClock(std::function<int64_t()> now_us);

    // Whether any receiver still has a completion callback registered.
    bool HasCallbacks() const;

    const std::string& name() const { return name_; }
    const std::shared_ptr<CoderInfo>& coder() const { return coder_; }

private:
    friend class VelmoraSFUEncoderReceiver;
    struct ReceiverEntry {
        const VelmoraSFUEncoderReceiver* receiver;
        std::optional<RateControlParameters> rates;
        bool limiting = false;
    };

    int InitEncodeForReceiver(const webrtc::VideoCodec* codec_settings, const Settings& settings);
    void AddReceiver(const VelmoraSFUEncoderReceiver* receiver);
    void RemoveReceiver(const VelmoraSFUEncoderReceiver* receiver);
    void AddCallback(webrtc::EncodedImageCallback* callback);
    void RemoveCallback(webrtc::EncodedImageCallback* callback);
    void SetReceiverRates(const VelmoraSFUEncoderReceiver* receiver, const RateControlParameters& parameters);
    std::optional<RateControlParameters> CombineReceiverRates() const;
    void ApplyCombinedRates();

    std::unique_ptr<webrtc::VideoEncoder> encoder_;
    std::shared_ptr<CoderInfo> coder_;
    std::string name_;

    mutable std::shared_mutex encoder_mutex_;  // encoder calls, callbacks, pending frame, limits
    std::optional<Stream_Limits> limits_;
    std::vector<webrtc::EncodedImageCallback*> callbacks_;
    std::optional<uint16_t> pending_frame_id_;
    int64_t outstanding_offers_ = 0;
    std::vector<webrtc::VideoFrameType> pending_frame_types_;
    std::optional<std::pair<int32_t, int32_t>> last_frame_size_;
    // Every receiver's requests for key frames: one viewer's flood of them must not make every frame of the
    // share a key frame.
    webrtc::KeyFrameAnswerPacer key_answers_;
    std::function<int64_t()> now_us_;

    mutable std::shared_mutex receivers_mutex_;  // receiver entries, applied rates; never held while encoder_mutex_ is taken
    // Held by ApplyCombinedRates from combining to handing the rates to the encoder, so that concurrent rate
    // changes reach the encoder in the order they were recorded. Taken before the other two locks, never
    // under them.
    std::mutex rates_mutex_;
    std::optional<RateControlParameters> applied_rates_;
    std::vector<ReceiverEntry> receivers_;
};

// What WebRTC holds per peer connection: forwards to the shared broadcaster; its own Release does nothing.
class VelmoraSFUEncoderReceiver : public webrtc::VideoEncoder {
public:
    VelmoraSFUEncoderReceiver(std::shared_ptr<VelmoraSFUEncoderBroadcaster> broadcaster, std::function<void()> on_destroy);
    // Removes its callback and entry from the broadcaster, then runs the on-destroy action.
    ~VelmoraSFUEncoderReceiver() override;

    int InitEncode(const webrtc::VideoCodec* codec_settings, const Settings& settings) override;
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* frame_types) override;
    void SetRates(const RateControlParameters& parameters) override;
    void OnPacketLossRateUpdate(float packet_loss_rate) override;
    void OnRttUpdate(int64_t rtt_ms) override;
    EncoderInfo GetEncoderInfo() const override;

private:
    std::shared_ptr<VelmoraSFUEncoderBroadcaster> broadcaster_;
    std::function<void()> on_destroy_;
    webrtc::EncodedImageCallback* callback_ = nullptr;
};

using Broadcaster_Callback = std::function<void(std::shared_ptr<VelmoraSFUEncoderBroadcaster>)>;

class VelmoraSharedVideoEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    VelmoraSharedVideoEncoderFactory(Broadcaster_Callback on_created, Broadcaster_Callback on_removed);
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                   std::optional<std::string> scalability_mode) const override;
    // A receiver of the codec name's broadcaster (made on first use; on-created runs with it under the list
    // lock); null for a format that fails the codec-list test. The factory must outlive its receivers.
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format) override;

private:
    std::shared_ptr<VelmoraSFUEncoderBroadcaster> GetOrCreateBroadcaster(const webrtc::Environment& env,
                                                                         const webrtc::SdpVideoFormat& format);
    // Under the list lock, when no callback remains and the broadcaster is still listed: on-removed, the
    // broadcaster's Release, and its list entries erased.
    void OnReceiverDestroyed(const std::shared_ptr<VelmoraSFUEncoderBroadcaster>& broadcaster);

    Broadcaster_Callback on_created_;
    Broadcaster_Callback on_removed_;
    std::unique_ptr<InternalVelmoraEncoderFactory> internal_;
    std::shared_mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<VelmoraSFUEncoderBroadcaster>>> broadcasters_;
};

// Both callbacks must be callable. The on-created one runs under the factory's list lock, before the
// outbound session's own lock is taken; the on-removed one likewise.
std::unique_ptr<webrtc::VideoEncoderFactory> create_shared_encoder_factory(Broadcaster_Callback on_created,
                                                                           Broadcaster_Callback on_removed);

}  // namespace com::velmora::video::codec
