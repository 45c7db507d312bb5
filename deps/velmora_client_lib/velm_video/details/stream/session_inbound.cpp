/*
 * Joins one published stream as a viewer and passes its decoded pictures and sound on to the
 * session's subscribers. InitPeerConnection makes the peer stream and waits; the publisher's
 * joinResponse then runs through ResolveJoinRequest and OnAnswer, which sends the answer back and
 * releases the early candidates. From there the peer stream's callbacks drive the status, while
 * its tracks feed sync_buffer_, which passes pictures to the transformer and sound to the
 * subscriber manager. Two mutexes guard the status with its candidate queue and the peer stream
 * pointer; where both are needed, status_mutex_ is taken first, and reversing that order could
 * deadlock.
 */
#include "velmora_client_lib/velm_video/details/stream/session_inbound.h"

#include "velmora_client_lib/velm_video/details/stream/session_outbound.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/records/json_fields.h"

namespace com::velmora::video {

using nlohmann::json;
using webrtc::RtpTransceiverDirection;

// Members go in reverse order of declaration, so the factory is released while factory_worker_
// still keeps its thread object alive.
SessionInbound::SessionInbound(Token, uint64_t id, const SessionInboundDependencies& d)
    : SessionBase(id, d, d.stream_identifier), factory_worker_(d.factory_worker), peer_connection_factory_(d.peer_connection_factory),
      close_session_(d.close_session), sync_buffer_(std::make_shared<VideoAudioSyncBuffer>())
{
    // The peer identifier also names a remote party; session_of keeps just the part that names the
    // stream.
    session_identifier_ = session_of(stream_identifier_);
    transformer_->SetUseOwnFrameIds(true);
    transformer_->SetPaceFrames(true);
    transformer_->SetReservedFlag(false);
    transformer_->SetMaxResolution(std::pair{kMaxWidth, kMaxHeight});
    sync_buffer_->SetSink(transformer_);
    // The callback holds the subscriber manager weakly, so a sync buffer still referenced by a
    // track does not keep the manager alive. SendAudio takes volume before time, the reverse of
    // the callback's own order.
    std::weak_ptr<SessionSubscriberManager> subscribers = subscriber_manager_;
    sync_buffer_->SetAudioCallback([subscribers](const void* data, int bits, int rate, size_t channels, size_t frames,
                                                 int64_t time_ms, float volume) {
        if (auto s = subscribers.lock())
            s->SendAudio(data, bits, rate, static_cast<uint32_t>(channels), static_cast<uint32_t>(frames), volume, time_ms);
    });
}

std::shared_ptr<SessionInbound> SessionInbound::Create(uint64_t id, const SessionInboundDependencies& dependencies)
{
    return MakeSession<SessionInbound>(Token{}, id, dependencies);
}

// Returning false marks a missing dependency. The subscriber callback is set here and not in the
// constructor because weak_from_this yields an empty pointer until a shared_ptr owns the object.
bool SessionInbound::Init()
{
    if (!peer_connection_factory_ || !close_session_) return false;
    std::weak_ptr<SessionBase> weak = weak_from_this();
    subscriber_manager_->SetSubscriberCountCallback([weak](uint64_t count) {
        if (auto self = std::static_pointer_cast<SessionInbound>(weak.lock())) self->OnSubscriberCount(count);
    });
    return true;
}

SessionInbound::~SessionInbound()
{
    // The callbacks are cut before the tracks are let go, because the sync buffer is shared and
    // may still be receiving from a track on another thread.
    sync_buffer_->SetAudioCallback(nullptr);
    sync_buffer_->SetFirstFrameCallback(nullptr);
    sync_buffer_->SetSink(nullptr);
    subscriber_manager_->SetSubscriberCountCallback(nullptr);
    std::shared_ptr<StreamP2P> peer;
    {
        // Moved out under the lock but used after it, so removing the sinks and dropping the peer
        // stream happen with no mutex held.
        std::unique_lock lock(peer_mutex_);
        peer = std::move(remote_pc_);
    }
    if (peer) {
        if (auto video = peer->GetRemoteVideoTrack()) video->RemoveSink(sync_buffer_.get());
        if (auto audio = peer->GetRemoteAudioTrack()) audio->RemoveSink(sync_buffer_.get());
    }
}

// Needs an owning shared_ptr: shared_from_this throws std::bad_weak_ptr without one, so this must
// not be called from the constructor or destructor.
std::weak_ptr<SessionInbound> SessionInbound::weak_self()
{
    return std::static_pointer_cast<SessionInbound>(shared_from_this());
}

// Ties the video track to demand: at 0 subscribers it is disabled and loses its sink, at 1 or more
// it gets both back. Going from 1 to 2 merely updates the existing sink. A count that arrives
// before the track exists has no effect here; OnVideoTrack makes up for it by asking the
// transformer.
void SessionInbound::OnSubscriberCount(uint64_t count)
{
    std::shared_lock lock(peer_mutex_);
    auto track = remote_pc_ ? remote_pc_->GetRemoteVideoTrack() : nullptr;
    if (!track) return;
    track->set_enabled(count != 0);
    if (count != 0)
        track->AddOrUpdateSink(sync_buffer_.get(), {});
    else
        track->RemoveSink(sync_buffer_.get());
}

void SessionInbound::InitPeerConnection()
{
    SetStatus(kJoinPending);
    // Asked before the lock: the answer may take the connection's own.
    std::string publisher = PeerName(stream_identifier_);
    std::unique_lock lock(peer_mutex_);
    // A repeated call keeps the existing peer stream, so its negotiation and callbacks are not
    // replaced midway.
    if (remote_pc_) return;
    const uint64_t peer_id = id_generator_->Next();
    // The session owns the peer stream, so its callbacks hold the session weakly; strong
    // references would form a cycle and neither would be destroyed.
    auto weak = weak_self();
    StreamP2PParams params;
    params.stream_identifier = stream_identifier_;
    params.peer_name = std::move(publisher);
    params.inbound = true;
    params.signaling_thread = signaling_thread_;
    params.stun_hosts = stun_hosts_;
    params.on_remote_offer_applied = [weak](uint64_t) {
        if (auto self = weak.lock()) self->OnRemoteDescriptionSet();
    };
    params.on_connection_state = [weak](uint64_t, StreamP2P::State state) {
        if (auto self = weak.lock()) self->OnConnectionState(state);
    };
    params.on_offer_refused = [weak](uint64_t) {
        if (auto self = weak.lock()) self->OnOfferRefused();
    };
    params.send_signaling = [weak](const PeerIdentifier&, const Message& message) {
        // Always to the publisher of this stream, whatever the stream names.
        if (auto self = weak.lock()) self->SessionBase::SendSignalingMessage(self->stream_identifier_, message);
    };
    params.on_video_track = [weak](auto track, auto previous) {
        if (auto self = weak.lock()) self->OnVideoTrack(track, previous);
    };
    params.on_audio_track = [weak](auto track, auto previous) {
        if (auto self = weak.lock()) self->OnAudioTrack(track, previous);
    };
    remote_pc_ = std::make_shared<StreamP2P>(peer_connection_factory_, peer_id, std::move(params));
    // Captures the stages object alone, so the sync buffer does not hold on to the session or the
    // peer stream.
    sync_buffer_->SetFirstFrameCallback([stages = remote_pc_->stages()](int width, int height) { stages->FirstPicture(width, height); });
    // The publisher's offer comes once the viewer is let in: the answer then need not wait for the certificate.
    peer_connection_factory_->PrepareConnections();
}

// Attaches the sync buffer only when the transformer wants frames; otherwise OnSubscriberCount
// adds it once someone subscribes.
void SessionInbound::OnVideoTrack(webrtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                                  webrtc::scoped_refptr<webrtc::VideoTrackInterface> previous)
{
    // The same track reported again keeps its sink: previous "a" and new "a" change nothing here,
    // while "a" followed by "b", or by no track, detaches "a".
    if (previous && (!track || track->id() != previous->id())) previous->RemoveSink(sync_buffer_.get());
    if (track && transformer_->WantsFrames()) track->AddOrUpdateSink(sync_buffer_.get(), {});
}

// Unlike video, sound is attached without regard to whether anyone is subscribed.
void SessionInbound::OnAudioTrack(webrtc::scoped_refptr<webrtc::AudioTrackInterface> track,
                                  webrtc::scoped_refptr<webrtc::AudioTrackInterface> previous)
{
    if (previous && (!track || track->id() != previous->id())) previous->RemoveSink(sync_buffer_.get());
    if (track) track->AddSink(sync_buffer_.get());
}

// Maps the transport's state to the viewer status. A state reported while the join is pending, or
// after the view was closed or failed, is ignored, so a late callback cannot revive an ended
// session.
void SessionInbound::OnConnectionState(StreamP2P::State state)
{
    using S = StreamP2P::State;
    std::unique_lock lock(status_mutex_);
    // A disconnected view follows its connection back up; a failed or closed one stays so.
    if (status_ != kConnecting && status_ != kConnected && status_ != kDisconnected) return;
    switch (state) {
    case S::kFailed:
    case S::kClosed:
        // LogEnded takes peer_mutex_ while status_mutex_ is held here, which is the lock order the
        // rest of the class follows.
        LogEnded("the connection failed");
        return SetStatusLocked(kFailed);
    case S::kConnected:
        return SetStatusLocked(kConnected);
    case S::kDisconnected:
        return SetStatusLocked(kDisconnected);
    case S::kNew:
    case S::kConnecting:
        return SetStatusLocked(kConnecting);
    }
}

// Covers offers after the first one. While the first is unanswered the status is still
// kJoinPending, so this returns and the code given to OnAnswer decides.
void SessionInbound::OnOfferRefused()
{
    std::unique_lock lock(status_mutex_);
    if (status_ != kConnecting && status_ != kConnected && status_ != kDisconnected) return;
    LogEnded("an offer of the sharer could not be answered");
    SetStatusLocked(kFailed);
}

void SessionInbound::LogEnded(const std::string& why)
{
    // After Close has taken the peer stream away there is nothing to log to, and the call does
    // nothing.
    std::shared_lock lock(peer_mutex_);
    if (remote_pc_) remote_pc_->stages()->Ended(why);
}

// Reads the negotiated directions off the transceivers and turns them into the paused and audio
// flags. The peer stream is copied out so that the lock is free when the callback runs, since
// ApplyAudioTransceiver takes peer_mutex_ itself.
void SessionInbound::OnRemoteDescriptionSet()
{
    std::shared_ptr<StreamP2P> peer;
    {
        std::shared_lock lock(peer_mutex_);
        peer = remote_pc_;
    }
    if (!peer) return;
    peer->GetTransceivers([weak = weak_self()](std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>> list) {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& t : list) {
            if (t->media_type() == webrtc::MediaType::VIDEO)
                self->ApplyVideoTransceiver(t);
            else if (t->media_type() == webrtc::MediaType::AUDIO)
                self->ApplyAudioTransceiver(t);
        }
    });
}

void SessionInbound::ApplyVideoTransceiver(const webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>& t)
{
    // A transceiver has no current direction until negotiation has completed; that counts as
    // paused, the same as kInactive. SetPaused is called only on a change.
    if (const auto direction = t->current_direction()) {
        const bool paused = *direction == RtpTransceiverDirection::kInactive;
        if (paused != IsPaused()) SetPaused(paused);
    } else if (!IsPaused()) {
        SetPaused(true);
    }
}

// Support and pause are separate: audio is supported only with an active direction and a remote
// track, but pausing looks at the direction alone. With kRecvOnly and no track yet, supported is
// false and paused is false.
void SessionInbound::ApplyAudioTransceiver(const webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>& t)
{
    const auto direction = t->current_direction();
    const bool audio_paused = !direction || *direction == RtpTransceiverDirection::kInactive;
    bool has_track;
    {
        std::shared_lock lock(peer_mutex_);
        has_track = remote_pc_ && remote_pc_->GetRemoteAudioTrack();
    }
    SetAudioSupported(!audio_paused && has_track);
    SetAudioPaused(audio_paused);
    ApplyVolume();
    const bool enabled = !IsAudioPaused();
    subscriber_manager_->SetAudioEnabled(enabled, false);
    // Syncing follows the audio flag, as paused audio gives the pictures nothing to be timed
    // against.
    sync_buffer_->SetSyncEnabled(enabled);
}

// Called after each change of the audio transceiver and of the interface state. The two mutexes
// are taken one after the other, never nested, so this adds no lock order between them.
void SessionInbound::ApplyVolume()
{
    float volume;
    {
        std::shared_lock flags(flags_mutex_);
        // Muting leaves volume_ untouched, so unmuting brings back the earlier level: volume 0.8
        // muted plays at 0, then at 0.8 again.
        volume = muted_ ? 0.0f : static_cast<float>(volume_);
    }
    std::shared_lock lock(status_mutex_);
    sync_buffer_->SetVolume(volume);
}

bool SessionInbound::FromPublisher(const PeerIdentifier& from) const
{
    if (const auto* publisher = std::get_if<PeerIdentifierServer>(&stream_identifier_)) {
        const auto* sender = std::get_if<PeerIdentifierServer>(&from);
        // A sender of the other identifier kind gives a null pointer here and is refused.
        return sender && *sender == *publisher;
    }
    if (const auto* publisher = std::get_if<PeerIdentifierMatrix>(&stream_identifier_)) {
        // The room names the user who sent an event; the stream is the owner's, from the device that publishes
        // it when the stream's announcement named one.
        const auto* sender = std::get_if<PeerIdentifierMatrix>(&from);
        return sender && static_cast<const StreamIdentifierMatrix&>(*sender) == static_cast<const StreamIdentifierMatrix&>(*publisher) &&
               sender->otherUserId == publisher->userId &&
               (publisher->otherDeviceId.empty() || sender->otherDeviceId == publisher->otherDeviceId);
    }
    return false;
}

// Routes by status: above kJoinPending the peer stream handles every message, otherwise
// joinResponse and iceCandidate are handled here and other commands have no effect. Call it
// without status_mutex_ or peer_mutex_ held, as it takes both.
void SessionInbound::OnStreamSignalingMessage(const PeerIdentifier& from, const Message& message, Reply reply)
{
    // Anyone on the server or in the room may name this stream: only its publisher speaks for it.
    if (!FromPublisher(from)) {
        stream_log(logging::LogLevel_DEBUG, "SessionInbound: signalling from another than the stream's publisher dropped");
        return;
    }
    if (GetStatus() > kJoinPending) {
        std::shared_ptr<StreamP2P> peer;
        {
            std::shared_lock lock(peer_mutex_);
            peer = remote_pc_;
        }
        // A message racing with Close finds no peer stream: there is nobody left to hand it to.
        if (!peer) return stream_log(logging::LogLevel_DEBUG, "SessionInbound: signalling after close dropped");
        return peer->OnStreamSignalingMessage(message, std::move(reply));
    }
    try {
        if (message.cmd == "joinResponse") {
            // A missing key or a wrong type throws a json exception, caught below and answered
            // with an empty reply, before any state has changed.
            const bool decision = message.args.at("decision").get<bool>();
            const std::string offer = message.args.at("offer").get<std::string>();
            ResolveJoinRequest(decision, offer);
        } else if (message.cmd == "iceCandidate") {
            // Parsed before the lock is taken, so malformed input neither holds the mutex nor
            // touches the queue.
            PendingIceCandidate candidate{message.args.at("sdp").get<std::string>(), message.args.at("mid").get<std::string>(),
                                          json_number<int32_t>(message.args, "mLine")};
            std::unique_lock lock(status_mutex_);
            if (status_ > kJoinPending) {
                // The answer came since the check above and the queue is let go: this one follows it.
                lock.unlock();
                // Unlocked first because the repeated call reads the status under the same mutex,
                // which is not recursive. The candidate was copied out of the message, so the
                // message is still whole, and the status check at the top now forwards it.
                return OnStreamSignalingMessage(from, message, std::move(reply));
            }
            // The queue waits for the answer, which may never come: what it keeps is bounded as the peer
            // stream bounds its own.
            if (candidate.sdp.size() > StreamP2P::kMaxCandidateBytes || pending_candidates_.size() >= StreamP2P::kMaxPendingCandidates) {
                lock.unlock();
                return stream_log(logging::LogLevel_DEBUG, candidate.sdp.size() > StreamP2P::kMaxCandidateBytes
                                                               ? "SessionInbound: early candidate too long, dropped"
                                                               : "SessionInbound: too many early candidates, one dropped");
            }
            pending_candidates_.push_back(std::move(candidate));
        }
    } catch (const json::exception&) {
        if (reply) reply(std::nullopt);
    }
}

// Does nothing after Close, when the peer stream is gone. The answer is delivered through a
// callback, so the status stays at kJoinPending until OnAnswer runs.
void SessionInbound::ResolveJoinRequest(bool decision, const std::string& offer)
{
    std::shared_ptr<StreamP2P> peer;
    {
        std::shared_lock lock(peer_mutex_);
        peer = remote_pc_;
    }
    if (!peer) return;
    if (!decision) {
        peer->stages()->Ended("the sharer declined");
        SetStatus(kFailed);
        // Called with no lock held, so the owner can call Close on this session from inside it;
        // Close takes both mutexes.
        close_session_(id_);
        return;
    }
    if (offer.empty()) return SetStatus(kFailed);
    peer->SetOfferGetAnswer(offer, [weak = weak_self()](unsigned code, std::string answer) {
        if (auto self = weak.lock()) self->OnAnswer(code, answer);
    });
}

// A code of 0 means the answer was made; any other fails the view and sends nothing to the
// publisher.
void SessionInbound::OnAnswer(uint32_t code, const std::string& answer)
{
    if (code != 0) return SetStatus(kFailed);
    {
        // Under one hold of the status lock: a candidate that sees status 3 goes to the peer stream only
        // after the queued ones.
        std::unique_lock lock(status_mutex_);
        SetStatusLocked(kConnecting);
        AddPendingIceCandidatesLocked();
    }
    // Sent after the lock is released, so signalling does not run under status_mutex_.
    SessionBase::SendSignalingMessage(stream_identifier_, Message{"answer", {{"answer", answer}}});
}

void SessionInbound::AddPendingIceCandidatesLocked()
{
    if (status_ != kConnecting) return;
    std::shared_ptr<StreamP2P> peer;
    {
        std::shared_lock lock(peer_mutex_);
        peer = remote_pc_;
    }
    // Straight to the peer stream, which queues each on the signalling thread: the same single step a later
    // candidate takes, so none of those can overtake these.
    if (peer)
        for (const auto& candidate : pending_candidates_) peer->AddIceCandidate(candidate.sdp, candidate.mid, candidate.mLine, nullptr);
    // Cleared even without a peer stream: after Close no later step would take these candidates.
    pending_candidates_.clear();
}

void SessionInbound::SetStatus(int32_t status)
{
    std::unique_lock lock(status_mutex_);
    SetStatusLocked(status);
}

int32_t SessionInbound::GetStatus() const
{
    std::shared_lock lock(status_mutex_);
    return status_;
}

// An unchanged status returns early, so subscribers get no repeated update and statistics are not
// restarted. Statistics run only at kConnected: going from 4 to 2 stops them and sends {"status":
// 2}.
void SessionInbound::SetStatusLocked(int32_t status)
{
    if (status == status_) return;
    status_ = status;
    if (status == kConnected)
        StartStatsReporting();
    else
        StopStatsReporting();
    SendUpdate({{"status", status}});
}

// Taking the pointer out first makes later signalling and callbacks find no peer stream while the
// sinks are being removed.
void SessionInbound::Close(std::optional<int32_t> reason)
{
    std::shared_ptr<StreamP2P> peer;
    {
        std::unique_lock lock(peer_mutex_);
        peer = std::move(remote_pc_);
    }
    subscriber_manager_->NotifySessionEnd();
    if (peer) {
        // The close reasons: 1 the own leave, 3 a join that failed; the others end it from the sharer's side.
        const int32_t why = reason.value_or(0);
        // A missing reason counts as 0 and is logged as "the sharer ended it (reason 0)".
        peer->stages()->Ended(why == 1   ? "left"
                              : why == 3 ? "the join failed"
                                         : "the sharer ended it (reason " + std::to_string(why) + ")");
        if (auto video = peer->GetRemoteVideoTrack()) video->RemoveSink(sync_buffer_.get());
        if (auto audio = peer->GetRemoteAudioTrack()) audio->RemoveSink(sync_buffer_.get());
    }
    // Released before status_mutex_ is taken, so a destructor that runs here does not run under
    // that lock.
    peer = nullptr;
    {
        std::unique_lock lock(status_mutex_);
        // Only an inactive session skips the event. After a decline the status is kFailed, so
        // closing with reason 1 moves it to kInactive and still sends "closeSession".
        if (status_ == kInactive) return;
        SetStatusLocked(reason && *reason >= 2 ? kFailed : kInactive);
    }
    SendEvent("closeSession", {{"reason", reason.value_or(0)}});
}

json SessionInbound::GetSessionInfo()
{
    // Held for the whole result, so this must not be called from code that already holds
    // status_mutex_, such as SetStatusLocked.
    std::shared_lock lock(status_mutex_);
    auto config = GetConfigJson();
    return {{"sessionId", id_},
            {"status", status_},
            {"paused", IsPaused()},
            {"audioPaused", IsAudioPaused()},
            {"audioSupported", IsAudioSupported()},
            {"idData", peer_identifier_json(stream_identifier_)},
            {"config", config.empty() ? json(nullptr) : config},
            {"uiState", GetUiStateJson()}};
}

void SessionInbound::SetSessionIdentifier(const StreamIdentifier& identifier)
{
    // Stored before the event is sent, so the session description inside it is built after the
    // change.
    SessionBase::SetSessionIdentifier(identifier);
    SendEvent("streamPublished", {{"type", "inbound"}, {"session", GetSessionInfo()}});
}

void SessionInbound::set_stream_identifier(const PeerIdentifier& identifier)
{
    SetSessionIdentifier(session_of(identifier));
}

void SessionInbound::RenegotiateConnections()
{
    // Before the publisher's first offer is answered there is nothing to renegotiate: that offer's answer carries
    // the codecs (an offer of ours would only stand in its way).
    if (GetStatus() <= kJoinPending) return;
    std::shared_lock lock(peer_mutex_);
    if (!remote_pc_) return;
    // The codecs are reset before the offer is started, so the offer is made from the reset state.
    remote_pc_->ResetCodecs();
    remote_pc_->StartOfferAnswer(false);
}

void SessionInbound::UpdateUiState(const Session_Ui_State& update)
{
    SessionBase::UpdateUiState(update);
    // Mute or volume may have changed, and the sync buffer learns of it only through this call.
    ApplyVolume();
}

std::vector<std::shared_ptr<StreamP2P>> SessionInbound::GetConnections()
{
    std::shared_lock lock(peer_mutex_);
    // The list has one element in every case; without a peer stream that element is null.
    return {remote_pc_};
}

std::shared_ptr<StreamP2P> SessionInbound::peer_for_testing() const
{
    std::shared_lock lock(peer_mutex_);
    return remote_pc_;
}

}  // namespace com::velmora::video
