// The renderers that show one session's video. It hands out their ids, turns frames, buffer pairs, audio
// and the session's end into subscriber records sent through one sink to every subscriber, holds each frame
// it announced until all subscribers acknowledged it, and answers the renderers' own commands.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "velmora_client_lib/velm_video/details/id_generator.h"
#include "velmora_client_lib/velm_video/details/session_frame_subscribers.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"
#include "webrtc/api/thread.h"

namespace com::velmora::video {

class SessionSubscriberManager : public I_Session_Frame_Subscribers,
                                 public std::enable_shared_from_this<SessionSubscriberManager> {
public:
    // One record, the ids of all current subscribers and their count. A record meant for one subscriber names
    // it in `subscriber_id` and still goes with the whole list. The sink must not call back into the manager.
    using Sink = std::function<void(const vl_session_subscriber_command_t& record, const uint64_t* ids, uint64_t count)>;
    using Id_Generator = IdGenerator<unsigned long>;

    // `thread` runs the answers to ADD_SUBSCRIBER; `ids` hands out subscriber ids (never 0). An empty sink
    // sends nothing; the bookkeeping still happens.
    SessionSubscriberManager(std::shared_ptr<webrtc::Thread> thread, uint64_t session_id,
                             std::shared_ptr<Id_Generator> ids, Sink sink);
    // Ends the session (EndSession), unless that was done already.
    ~SessionSubscriberManager() override;
    SessionSubscriberManager(const SessionSubscriberManager&) = delete;
    SessionSubscriberManager& operator=(const SessionSubscriberManager&) = delete;

    // A renderer's command: ON_FRAME_ACK, ADD_SUBSCRIBER or REMOVE_SUBSCRIBER. 0, or 1538 for another version
    // or type, an acknowledgement that is not 32 bytes long or names an unknown subscriber, and a removal of an
    // unknown subscriber or of 0. An addition is answered later, from the subscriber thread: ON_SUBSCRIBER_ADDED,
    // the current buffer pair addressed to the new subscriber, and the current audio state.
    uint32_t HandleCommand(const vl_session_subscriber_command_t& command);
    // Adds a subscriber and writes ON_SUBSCRIBER_ADDED into `reply` (which the caller sends, if anyone);
    // 1538 without a reply record. Nothing is broadcast or replayed.
    uint32_t AddSubscriber(const vl_session_subscriber_command_t& request, vl_session_subscriber_command_t* reply);
    // Removes the subscriber at offset 20 and releases the frames only it still held; 1538 for 0 or an id
    // that is not subscribed.
    uint32_t RemoveSubscriber(const vl_session_subscriber_command_t& command);

    // A frame in its own pooled block: announced (ON_SHARED_BUFFER, ON_FRAME) and kept until acknowledged.
    // With nobody subscribed it is neither sent nor kept.
    void OnFrame(uint16_t frame_number, webrtc::scoped_refptr<VLAVBuffer> buffer);
    // A new front/back pair, for every subscriber.
    void OnNewBufferPair(const std::shared_ptr<VLFrontBackBuffer>& pair) { SendBufferPair(pair, 0); }
    // Remembers the pair (it is replayed to later subscribers) and announces it, addressed to `target` (0: all).
    void SendBufferPair(const std::shared_ptr<VLFrontBackBuffer>& pair, uint64_t target);
    // One block of audio; the samples need only live during the call. Sent also with nobody subscribed.
    void SendAudio(const void* samples, int32_t bits_per_sample, int32_t sample_rate, uint32_t channels,
                   uint32_t frames, float volume, int64_t timestamp);
    // ON_AUDIO_STATE when the value changes or `force` is set, and anyone subscribes.
    void SetAudioEnabled(bool enabled, bool force);
    void NotifySessionEnd();
    // Tells the subscribers that the session ended (REMOVE_SUBSCRIBER with subscriber 0), then lets go of them,
    // of the frames still in flight and of the sink: nothing reaches the sink afterwards. The session calls it as
    // it goes, because a frame still being paced can keep the manager alive past the session on another thread,
    // and the session's owner may drop what the sink reaches once the session is gone.
    void EndSession();
    void Broadcast(const vl_session_subscriber_command_t& record);
    bool HasNoSubscribers() const;
    // Called with the new subscriber count after each addition and removal, outside the manager's lock.
    void SetSubscriberCountCallback(std::function<void(uint64_t)> callback);

    // The transformer's view.
    void SetSharedBuffer(const std::shared_ptr<VLFrontBackBuffer>& pair) override { OnNewBufferPair(pair); }
    bool IsEmpty() const override { return HasNoSubscribers(); }

    // Frames announced and not yet released.
    size_t FramesInFlight() const;

private:
    struct Subscriber {
        uint64_t id;
        uint16_t acknowledged;
    };
    uint32_t Acknowledge(const vl_session_subscriber_command_t& command);
    // With `mutex_` held exclusively.
    void ReleaseAcknowledgedFrames();
    void Send(const vl_session_subscriber_command_t& record) const;
    vl_session_subscriber_command_t Record(uint32_t type, uint64_t subscriber_id) const;

    std::weak_ptr<VLFrontBackBuffer> last_buffer_pair_;
    // Guards the pair above, the sink and everything below but the other constructor's arguments; held
    // exclusively for every change and while a frame, pair, audio block or audio state goes to the sink.
    mutable std::shared_mutex mutex_;
    std::vector<uint64_t> subscriber_ids_;
    std::vector<Subscriber> subscribers_;
    std::function<void(uint64_t)> on_subscriber_count_changed_;
    std::shared_ptr<webrtc::Thread> thread_;
    const uint64_t session_id_;
    std::shared_ptr<Id_Generator> id_generator_;
    Sink sink_;
    uint16_t last_frame_number_ = 0;
    std::deque<std::pair<uint16_t, webrtc::scoped_refptr<VLAVBuffer>>> frames_in_flight_;
    uint8_t audio_enabled_ = 0;
    bool pair_handed_out_ = false;  // logged once: the view's first frame is on its way
};

// True when `a` comes after `b` in 16-bit serial order (65530, 65535, 0, 1, ...).
constexpr bool frame_number_newer(uint16_t a, uint16_t b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0;
}

}  // namespace com::velmora::video
