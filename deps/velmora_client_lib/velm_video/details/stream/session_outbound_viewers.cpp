// The viewers of an outbound session: join requests and their answer, one peer stream per viewer, its removal
// when it drops, the hand-over of the tracks and the codec alignment between viewers.
#include <algorithm>

#include "velmora_client_lib/velm_video/details/stream/session_outbound.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {
namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kUndefined = 1;
constexpr uint32_t kStreamUnknown = 0x1603;
constexpr uint32_t kJoinRequestNotFound = 0x1607;

}  // namespace

// Keeps join_requests_ free of duplicates: a viewer is in it at most once, from its request until
// ResolveJoinRequest takes it out or the viewer withdraws. A ban only blocks new requests; a
// withdrawal from a banned viewer still goes through, so its entry and its connection are cleaned
// up.
void SessionOutbound::OnJoinStreamRequest(const PeerIdentifier& viewer, bool is_remove)
{
    auto event = [&](bool remove) {
        SendEvent("joinStreamRequest", {{"id", id_}, {"streamIdentifier", peer_identifier_json(viewer)}, {"isRemove", remove}});
    };
    if (!is_remove && IsBanned(viewer)) {
        stream_log(logging::LogLevel_DEBUG, "SessionOutbound: join request of a banned viewer dropped");
        return;
    }
    std::unique_lock lock(join_requests_mutex_);
    auto it = std::find(join_requests_.begin(), join_requests_.end(), viewer);
    if (!is_remove) {
        // A repeated request while the first still waits adds no second entry and sends no second
        // event.
        if (it != join_requests_.end()) return;
        // Sent with the mutex held and before the entry exists. ResolveJoinRequest needs the same
        // mutex to find the entry, so no answer can overtake the event that announces the request.
        event(false);
        join_requests_.push_back(viewer);
        return;
    }
    // Noted before the erase, which invalidates the iterator; the event below depends on it after
    // the lock is gone.
    const bool pending = it != join_requests_.end();
    if (pending) join_requests_.erase(it);
    lock.unlock();
    if (pending) event(true);
    // A viewer let in that withdraws has left: the server may say nothing more of it.
    bool connected;
    {
        std::shared_lock connections(connections_mutex_);
        connected = std::any_of(connections_.begin(), connections_.end(),
                                [&](const auto& c) { return c->stream_identifier() == viewer; });
    }
    if (connected) {
        stream_log(logging::LogLevel_DEBUG, "SessionOutbound: a viewer withdrew, its connection closes");
        // The shared lock on connections_mutex_ has to end before this call, because the removal
        // takes the same mutex exclusively and would otherwise block on itself.
        RemoveConnection(viewer, nullptr);
    }
}

// Answers a waiting request in up to two passes. If the viewer still has a connection, the first
// pass only removes it and the removal's callback starts the second, which finds no connection and
// goes on to the request. This holds for a refusal too: it also closes the old connection.
void SessionOutbound::ResolveJoinRequest(const PeerIdentifier& viewer, bool accept, JoinDone done)
{
    bool connected;
    {
        std::shared_lock lock(connections_mutex_);
        connected = std::any_of(connections_.begin(), connections_.end(),
                                [&](const auto& c) { return c->stream_identifier() == viewer; });
    }
    if (connected) {
        // A viewer asking again while connected loses its old connection before the request is answered.
        RemoveConnection(viewer, [weak = weak_self(), viewer, accept, done](uint32_t) {
            // The removal's code is ignored. Even when another thread removed the connection first
            // and the code is kStreamUnknown, the request still needs its answer.
            if (auto self = weak.lock()) self->ResolveJoinRequest(viewer, accept, done);
        });
        return;
    }
    {
        std::unique_lock lock(join_requests_mutex_);
        auto it = std::find(join_requests_.begin(), join_requests_.end(), viewer);
        if (it == join_requests_.end()) {
            // Unlocked before the callback runs, so that it may call back into methods that take
            // this mutex.
            lock.unlock();
            if (done) done(kJoinRequestNotFound, 0, "");
            return;
        }
        // Taken out before the answer is worked out, so of two answers to one request the second
        // gets kJoinRequestNotFound.
        join_requests_.erase(it);
    }
    if (accept && IsBanned(viewer)) {
        // Asked before the ban: the viewer is refused all the same.
        stream_log(logging::LogLevel_DEBUG, "SessionOutbound: a banned viewer's request is refused");
        accept = false;
    }
    if (accept)
        CreateConnection(viewer, std::move(done));
    else if (done)
        done(kOk, 0, "");
}

// Builds the stream in asynchronous steps: transceivers, tracks, local description, and only then
// the entry in connections_. Until that entry exists, RemoveConnection and the codec methods don't
// see the stream.
void SessionOutbound::CreateConnection(const PeerIdentifier& viewer, JoinDone done)
{
    auto finish = [done](uint32_t code, uint64_t id, const std::string& offer) {
        if (done) done(code, id, offer);
    };
    auto weak = weak_self();
    StreamQuality quality;
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> video;
    webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
    {
        // One lock covers the quality and both tracks, so the three belong to the same state of
        // the capture.
        std::shared_lock lock(capture_mutex_);
        quality = to_stream_quality(applied_source_.quality);
        video = video_track_;
        audio = audio_track_;
    }
    StreamP2PParams params;
    params.stream_identifier = viewer;
    params.peer_name = PeerName(viewer);
    params.inbound = false;
    params.quality = quality;
    params.signaling_thread = signaling_thread_;
    params.stun_hosts = stun_hosts_;
    // The session owns its streams through connections_, so their callbacks hold it weakly; a
    // strong reference would form a cycle that keeps both alive.
    params.on_connection_state = [weak](uint64_t id, StreamP2P::State state) {
        if (auto self = weak.lock()) self->OnConnectionStatusChanged(id, state);
    };
    params.send_signaling = [weak](const PeerIdentifier& to, const Message& message) {
        if (auto self = weak.lock()) self->SendSignalingMessage(to, message);
    };
    params.on_remote_codecs = [weak](int32_t, int32_t) {
        if (auto self = weak.lock()) self->OnRemoteSupportedCodecsChanged();
    };
    params.preferred_codec = [weak]() -> int32_t {
        auto self = weak.lock();
        return self ? self->GetCommonRemoteCodecs() : 0;
    };
    const uint64_t connection_id = id_generator_->Next();
    std::shared_ptr<StreamP2P> connection;
    // A throwing constructor leaves the pointer null, which the check below turns into kUndefined.
    try {
        connection = std::make_shared<StreamP2P>(peer_connection_factory_, connection_id, std::move(params));
    } catch (const std::exception&) {
    }
    if (!connection) return finish(kUndefined, 0, "");
    connection->SetupTransceivers();
    // The captured shared pointer is what keeps the new stream alive here until it enters
    // connections_.
    connection->SetTracks(video, audio, quality, [weak, finish, connection](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        if (!ok) return finish(kUndefined, 0, "");
        connection->SetLocalDescription([weak, finish, connection](webrtc::RTCError error, std::string offer) {
            auto self = weak.lock();
            if (!self || !error.ok() || offer.empty()) return finish(kUndefined, 0, "");
            {
                std::unique_lock lock(self->connections_mutex_);
                self->connections_.push_back(connection);
            }
            // The event goes out after the lock is released and before the caller gets the offer.
            self->SendEvent("streamClientJoined", connection->ToJson());
            finish(kOk, connection->id(), offer);
        });
    });
}

void SessionOutbound::RemoveConnection(uint64_t connection_id, CodeDone done)
{
    RemoveMatchingConnection([connection_id](const StreamP2P& c) { return c.id() == connection_id; }, std::move(done));
}

void SessionOutbound::RemoveConnection(const PeerIdentifier& viewer, CodeDone done)
{
    RemoveMatchingConnection([viewer](const StreamP2P& c) { return c.stream_identifier() == viewer; }, std::move(done));
}

// Takes out the first stream that matches, then does the follow-up work without the lock, since
// GetCommonRemoteCodecs locks the same mutex. The local shared pointer keeps the stream usable for
// its last event after it left the list.
void SessionOutbound::RemoveMatchingConnection(std::function<bool(const StreamP2P&)> predicate, CodeDone done)
{
    const int32_t before = GetCommonRemoteCodecs();
    std::shared_ptr<StreamP2P> removed;
    {
        std::unique_lock lock(connections_mutex_);
        auto it = std::find_if(connections_.begin(), connections_.end(), [&](const auto& c) { return predicate(*c); });
        if (it != connections_.end()) {
            removed = *it;
            connections_.erase(it);
        }
    }
    if (!removed) {
        if (done) done(kStreamUnknown);
        return;
    }
    // Said only when nothing gave another reason before.
    removed->stages()->Ended("the viewer left");
    // A departure can widen what the rest have in common. With masks 6 and 2 the common value is
    // 2; once the second viewer leaves it is 6, so the remaining stream negotiates again.
    if (GetCommonRemoteCodecs() != before) RenegotiateConnections();
    SendEvent("streamClientLeft", removed->ToJson());
    if (done) done(kOk);
}

// The check relies on the order of the State enum: each value below kFailed is ignored, kFailed
// and the values above it remove the viewer.
void SessionOutbound::OnConnectionStatusChanged(uint64_t connection_id, StreamP2P::State state)
{
    // A disconnected viewer may come back (its stream reconnects it); one whose connection failed for good, or
    // closed, is gone.
    if (static_cast<int>(state) < static_cast<int>(StreamP2P::State::kFailed)) return;
    stream_log(logging::LogLevel_INFO, "SessionOutbound::OnConnectionStatusChanged and RemoveOutboundStream");
    {
        // The reason is recorded before the removal, so the general one given there doesn't
        // replace it. A second report for the same id finds no stream and sends no further event.
        std::shared_lock lock(connections_mutex_);
        for (const auto& c : connections_)
            if (c->id() == connection_id) c->stages()->Ended("its connection failed");
    }
    RemoveConnection(connection_id, nullptr);
}

// Combines the codec masks bit by bit. A stream that reports 0 leaves the result as it is: 6, 0
// and 3 give 6 & 3 = 2.
int32_t SessionOutbound::GetCommonRemoteCodecs() const
{
    std::shared_lock lock(connections_mutex_);
    int32_t result = 0;
    for (const auto& c : connections_) {
        const int32_t codecs = c->GetRemoteCodecs();
        if (result == 0)
            result = codecs;
        else if (codecs != 0)
            result &= codecs;
    }
    return result;
}

void SessionOutbound::OnRemoteSupportedCodecsChanged()
{
    std::shared_lock lock(connections_mutex_);
    // Nothing is decided while a stream is still negotiating; each stream's on_remote_codecs
    // callback runs this check again.
    if (std::any_of(connections_.begin(), connections_.end(), [](const auto& c) { return c->IsCodecNegotiationPending(); }))
        return;
    auto offer_all = [this] {
        for (const auto& c : connections_) c->StartOfferAnswer(false);
    };
    int32_t common = 0;
    int32_t preferred = 0;
    for (const auto& c : connections_) {
        const int32_t remote = c->GetRemoteCodecs();
        const int32_t wanted = c->GetRemotePreferredCodec();
        // The first non-zero preference is the reference; a later stream that differs from it
        // makes all streams offer again.
        if (preferred != 0 && wanted != preferred) {
            stream_log(logging::LogLevel_DEBUG, "SessionOutbound::OnRemoteSupportedCodecsChanged remote codecs mismatch, realign");
            return offer_all();
        }
        if (preferred == 0) preferred = wanted;
        common = common == 0 ? remote : (common & remote);
    }
    // A higher bit is a more wanted codec: all viewers can take one above the one they now prefer.
    if (preferred != 0 && (common & ~(2 * preferred - 1)) != 0) {
        // The mask drops the preferred bit and those below it. With 2 preferred, 2 * 2 - 1 = 3 is
        // cleared: common codecs 6 leave 4 and lead here, common codecs 3 leave nothing.
        stream_log(logging::LogLevel_DEBUG,
                   "SessionOutbound::OnRemoteSupportedCodecsChanged a preferred codec is available to switch to");
        offer_all();
    }
}

void SessionOutbound::ApplyTracksToConnections(webrtc::scoped_refptr<webrtc::VideoTrackInterface> video,
                                               webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio,
                                               StreamQuality quality)
{
    {
        std::shared_lock lock(connections_mutex_);
        for (const auto& c : connections_) c->SetTracks(video, audio, quality);
    }
    const auto config = GetConfig();
    const bool paused = IsPaused();
    std::unique_lock lock(capture_mutex_);
    // The pause state is applied again once the streams have the new tracks. The second argument
    // is true when paused or when the configuration turns audio off; without a configuration only
    // the pause counts.
    ApplyPauseState(paused, paused || (config && !config->audio), true);
}

}  // namespace com::velmora::video
