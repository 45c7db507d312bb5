/*
 * Sets up one peer connection, its transceivers, tracks and pause state, and keeps the video
 * codecs of both ends. Calls that touch transceivers move to the signalling thread first: a public
 * method runs or queues its "Here" counterpart there. Transceivers must exist before SetTracks or
 * SetPaused has anything to act on. Codec preferences go to the transceivers before a description
 * is made, then the finished description is rewritten and its codecs recorded. mutex_ guards the
 * connection pointer and codec state, tracks_mutex_ the remote tracks, whose callables run after
 * the lock is released.
 */
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"

#include <mutex>

#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {

using namespace webrtc;

namespace {

constexpr const char kStreamId[] = "outgoing_video";

std::string stun_url(const std::string& host)
{
    // A host without a port (an IPv6 literal in brackets keeps its colons inside them) gets 3478.
    const auto bracket = host.rfind(']');
    const auto colon = host.rfind(':');
    // After a bracket, only a colon behind it marks a port. Without brackets there must be exactly
    // one colon: "host:5000" stays as it is, "host" becomes "stun:host:3478", and a text with
    // several colons counts as having no port.
    const bool has_port = bracket != std::string::npos ? colon != std::string::npos && colon > bracket
                                                       : colon != std::string::npos && host.find(':') == colon;
    return "stun:" + host + (has_port ? "" : ":3478");
}

}  // namespace

// Members are initialised in the order of their declaration, so stages_ reads `params` before
// params_ takes it over. The lock is taken because CreatePeerConnection expects mutex_ to be held.
StreamP2P::StreamP2P(scoped_refptr<PeerConnectionFactoryInterface> factory, uint64_t id, StreamP2PParams params)
    : id_(id), id_text_(std::to_string(id)),
      stages_(std::make_shared<Stream_Stages>(id_text_, params.inbound, peer_display_name(params.stream_identifier, params.peer_name))),
      factory_(std::move(factory)), params_(std::move(params))
{
    std::unique_lock lock(mutex_);
    CreatePeerConnection();
}

StreamP2P::~StreamP2P()
{
    // Said only when nothing gave another reason before.
    stages_->Ended(params_.inbound ? "the view closed" : "the share closed");
    {
        std::unique_lock lock(mutex_);
        // From here on OnTrack and OnRemoveTrack return at once, so a late event no longer reaches
        // the track callables.
        closing_ = true;
    }
    // Closed on the signalling thread without our lock held: an observer call running there may be waiting
    // for it, and Close waits for that call to end.
    auto pc = peer_connection_;
    if (pc) {
        auto close = [pc] { pc->Close(); };
        if (params_.signaling_thread)
            params_.signaling_thread->BlockingCall(close);
        else
            close();
    }
    // The member is cleared only after Close has returned. `pc` was declared before this lock and
    // is destroyed after it, so its reference is given up with mutex_ already free.
    std::unique_lock lock(mutex_);
    peer_connection_ = nullptr;
}

void StreamP2P::CreatePeerConnection()
{
    if (peer_connection_) return;
    PeerConnectionInterface::RTCConfiguration config;
    // The transceiver calls used throughout this class need Unified Plan.
    config.sdp_semantics = PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
    PeerConnectionInterface::IceServer server;
    for (const auto& host : params_.stun_hosts) server.urls.push_back(stun_url(host));
    if (!server.urls.empty()) config.servers.push_back(server);
    config.media_config.video.enable_prerenderer_smoothing = true;
    config.audio_jitter_buffer_min_delay_ms = 100;
    // The connection keeps `this` as a plain observer pointer, which is why the destructor closes
    // it before the object goes away. A missing factory is turned into an error result, so it
    // takes the same path as a refused connection.
    auto result = factory_ ? factory_->CreatePeerConnectionOrError(config, PeerConnectionDependencies(this))
                           : RTCErrorOr<scoped_refptr<PeerConnectionInterface>>(RTCError(RTCErrorType::INVALID_STATE, "no factory"));
    if (!result.ok()) {
        // A stream without a connection would wait for ever: its session hears that it failed.
        stream_log(logging::LogLevel_WARNING,
                   std::string("StreamP2P: the peer connection was refused: ") + result.error().message());
        // This runs inside the constructor with mutex_ held: the callable must not call a method
        // that takes mutex_, and weak_from_this does not work yet.
        if (params_.on_connection_state) params_.on_connection_state(id_, State::kFailed);
        return;
    }
    peer_connection_ = result.MoveValue();
    // WebRTC has both switched on by default.
    peer_connection_->SetAudioPlayout(false);
    peer_connection_->SetAudioRecording(false);
}

// Returns a counted reference, so the caller can use the connection without holding mutex_; it may
// be null.
scoped_refptr<PeerConnectionInterface> StreamP2P::Connection() const
{
    std::shared_lock lock(mutex_);
    return peer_connection_;
}

bool StreamP2P::OnSignalingThread() const
{
    return params_.signaling_thread && params_.signaling_thread->IsCurrent();
}

const PeerIdentifier& StreamP2P::stream_identifier() const
{
    std::shared_lock lock(mutex_);
    return params_.stream_identifier;
}

int StreamP2P::reconnect_counter() const
{
    return Read(reconnect_counter_);
}

// Returns after the work is done. The weak pointer needs the stream to be owned by a shared_ptr;
// if it has expired, nothing happens.
void StreamP2P::SetupTransceivers()
{
    if (OnSignalingThread()) return SetupTransceiversHere();
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->BlockingCall([weak] {
        if (auto self = weak.lock()) self->SetupTransceiversHere();
    });
}

void StreamP2P::SetupTransceiversHere()
{
    auto pc = Connection();
    // A connection that already has transceivers is left alone, so a repeated call adds no second
    // pair.
    if (!pc || !pc->GetTransceivers().empty()) return;
    const auto direction = params_.inbound ? RtpTransceiverDirection::kRecvOnly : RtpTransceiverDirection::kSendOnly;
    RtpTransceiverInit video;
    video.direction = direction;
    video.stream_ids = {kStreamId};
    RtpEncodingParameters encoding;
    bool paused = false;
    {
        // Shared state is copied out under the lock, and the calls on the connection below run
        // without it.
        std::shared_lock lock(mutex_);
        if (params_.quality) {
            // The ceiling is three times the configured bitrate: 2,000,000 bit/s gives 6,000,000.
            encoding.max_bitrate_bps = static_cast<int>(3 * params_.quality->bitrate);
            encoding.max_framerate = params_.quality->fps;
        }
        paused = video_paused_;
    }
    video.send_encodings = {encoding};
    auto added = pc->AddTransceiver(MediaType::VIDEO, video);
    // Without the video transceiver the audio one is not added either.
    if (!added.ok()) return;
    auto sender = added.value()->sender();
    sender->SetStreams({kStreamId});
    if (!params_.inbound) {
        // WebRTC accepts only parameters that come from a preceding GetParameters on the same
        // sender, so they are read, changed and set back.
        auto parameters = sender->GetParameters();
        parameters.degradation_preference = DegradationPreference::MAINTAIN_FRAMERATE;
        sender->SetParameters(parameters);
        if (auto track = sender->track()) track->set_enabled(!paused);
    }
    RtpTransceiverInit audio;
    audio.direction = direction;
    audio.stream_ids = {kStreamId};
    RtpEncodingParameters audio_encoding;
    // Four times WebRTC's default priority of 1.0, which favours audio when bandwidth is shared
    // out; its rate is held between 32768 and 65536 bit/s.
    audio_encoding.bitrate_priority = 4.0;
    audio_encoding.max_bitrate_bps = 65536;
    audio_encoding.min_bitrate_bps = 32768;
    audio.send_encodings = {audio_encoding};
    auto audio_added = pc->AddTransceiver(MediaType::AUDIO, audio);
    if (audio_added.ok()) audio_added.value()->sender()->SetStreams({kStreamId});
}

bool StreamP2P::SetTracks(scoped_refptr<VideoTrackInterface> video, scoped_refptr<AudioTrackInterface> audio,
                          std::optional<StreamQuality> quality)
{
    if (OnSignalingThread()) return SetTracksHere(std::move(video), std::move(audio), std::move(quality));
    // Capturing by reference works because BlockingCall does not return before the lambda has run.
    return params_.signaling_thread->BlockingCall([&] { return SetTracksHere(video, audio, quality); });
}

// Does not wait: `done` runs later on the signalling thread. It gets true when the stream is gone
// by then, as nothing was left to fail.
void StreamP2P::SetTracks(scoped_refptr<VideoTrackInterface> video, scoped_refptr<AudioTrackInterface> audio,
                          std::optional<StreamQuality> quality, std::function<void(bool)> done)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, video, audio, quality, done] {
        auto self = weak.lock();
        const bool ok = self ? self->SetTracksHere(video, audio, quality) : true;
        if (done) done(ok);
    });
}

// A null track switches its kind off: the sender loses its track, the direction becomes inactive
// and the encodings stop. Returns false if a step failed on any transceiver, and true without a
// connection.
bool StreamP2P::SetTracksHere(scoped_refptr<VideoTrackInterface> video, scoped_refptr<AudioTrackInterface> audio,
                              std::optional<StreamQuality> quality)
{
    bool all_ok = true;
    if (auto pc = Connection()) {
        for (const auto& t : pc->GetTransceivers()) {
            auto sender = t->sender();
            MediaStreamTrackInterface* track = nullptr;
            if (sender->media_type() == MediaType::VIDEO)
                track = video.get();
            else if (sender->media_type() == MediaType::AUDIO)
                track = audio.get();
            else
                continue;
            bool ok = sender->SetTrack(track);
            // The call stands before `&& ok`, so it is made even when an earlier step failed;
            // swapping the operands would skip it.
            ok = t->SetDirectionWithError(track ? RtpTransceiverDirection::kSendOnly : RtpTransceiverDirection::kInactive).ok() && ok;
            auto parameters = sender->GetParameters();
            for (auto& e : parameters.encodings) e.active = track != nullptr;
            ok = sender->SetParameters(parameters).ok() && ok;
            all_ok = all_ok && ok;
        }
    }
    // The tracks are moved only after the loop, which uses them through plain pointers. They are
    // stored even when a step failed, and an absent quality keeps the earlier one.
    std::unique_lock lock(mutex_);
    if (quality) params_.quality = quality;
    audio_track_ = std::move(audio);
    video_track_ = std::move(video);
    return all_ok;
}

void StreamP2P::SetPaused(bool video_paused, bool audio_paused)
{
    if (OnSignalingThread()) return SetPausedHere(video_paused, audio_paused);
    // Holds the stream for the whole blocking call.
    auto self = shared_from_this();
    params_.signaling_thread->BlockingCall([&] { self->SetPausedHere(video_paused, audio_paused); });
}

void StreamP2P::SetPausedHere(bool video_paused, bool audio_paused)
{
    // mutex_ stays locked exclusively through the loop, so the code uses peer_connection_
    // directly; Connection() would lock the same mutex again, and it is not recursive.
    std::unique_lock lock(mutex_);
    // Stored before the connection is checked, so that a pause without a connection is still
    // remembered for SetupTransceiversHere.
    video_paused_ = video_paused;
    if (!peer_connection_) return;
    for (const auto& t : peer_connection_->GetTransceivers()) {
        const auto current = t->current_direction();
        // The current direction is empty until a negotiation has settled it. Such transceivers and
        // receiving ones are skipped; inactive ones are taken, as that is what a paused one
        // becomes and it must be possible to resume it.
        if (!current || (*current != RtpTransceiverDirection::kSendOnly && *current != RtpTransceiverDirection::kInactive)) continue;
        auto sender = t->sender();
        const bool paused = t->media_type() == MediaType::VIDEO ? video_paused : audio_paused;
        // The disabled track and inactive encodings take effect without a new negotiation, whereas
        // the direction set below counts only from the next one.
        if (auto track = sender->track()) track->set_enabled(!paused);
        auto parameters = sender->GetParameters();
        for (auto& e : parameters.encodings) e.active = !paused;
        sender->SetParameters(parameters);
        t->SetDirectionWithError(paused ? RtpTransceiverDirection::kInactive : RtpTransceiverDirection::kSendOnly);
    }
}

// `done` runs on the signalling thread, with an empty list when the stream or its connection is
// gone.
void StreamP2P::GetTransceivers(std::function<void(std::vector<scoped_refptr<RtpTransceiverInterface>>)> done)
{
    if (!done) return;
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, done] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        done(pc ? pc->GetTransceivers() : std::vector<scoped_refptr<RtpTransceiverInterface>>{});
    });
}

scoped_refptr<VideoTrackInterface> StreamP2P::GetRemoteVideoTrack() const
{
    std::shared_lock lock(tracks_mutex_);
    return remote_video_track_;
}

scoped_refptr<AudioTrackInterface> StreamP2P::GetRemoteAudioTrack() const
{
    std::shared_lock lock(tracks_mutex_);
    return remote_audio_track_;
}

nlohmann::json StreamP2P::ToJson() const
{
    std::shared_lock lock(mutex_);
    return {{"id", id_text_}, {"idData", peer_identifier_json(params_.stream_identifier)}};
}

void StreamP2P::OnTrack(scoped_refptr<RtpTransceiverInterface> transceiver)
{
    if (closing_) return;
    auto receiver = transceiver->receiver();
    const auto direction = transceiver->direction();
    const bool receiving = direction == RtpTransceiverDirection::kSendRecv || direction == RtpTransceiverDirection::kRecvOnly;
    // A transceiver that no longer receives clears the remote track of its kind, which the owner
    // hears of as a null track.
    if (!receiving || !receiver) {
        if (transceiver->media_type() == MediaType::VIDEO)
            SetRemoteVideoTrack(nullptr);
        else if (transceiver->media_type() == MediaType::AUDIO)
            SetRemoteAudioTrack(nullptr);
        return;
    }
    auto track = receiver->track();
    if (!track) return;
    // The kind decides which static_cast is valid.
    if (track->kind() == MediaStreamTrackInterface::kVideoKind)
        SetRemoteVideoTrack(scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(track.get())));
    else if (track->kind() == MediaStreamTrackInterface::kAudioKind)
        SetRemoteAudioTrack(scoped_refptr<AudioTrackInterface>(static_cast<AudioTrackInterface*>(track.get())));
}

void StreamP2P::OnRemoveTrack(scoped_refptr<RtpReceiverInterface> receiver)
{
    if (closing_) return;
    auto track = receiver->track();
    if (!track) return;
    // Compared by identity, so the removal of a track that was already replaced does not clear its
    // successor. The cast brings both sides to the same base type.
    if (track.get() == static_cast<MediaStreamTrackInterface*>(GetRemoteVideoTrack().get()))
        SetRemoteVideoTrack(nullptr);
    else if (track.get() == static_cast<MediaStreamTrackInterface*>(GetRemoteAudioTrack().get()))
        SetRemoteAudioTrack(nullptr);
}

void StreamP2P::SetRemoteVideoTrack(scoped_refptr<VideoTrackInterface> track)
{
    scoped_refptr<VideoTrackInterface> previous;
    {
        std::unique_lock lock(tracks_mutex_);
        previous = remote_video_track_;
        remote_video_track_ = track;
    }
    // Called after the lock is released, so the callable may use GetRemoteVideoTrack. It gets the
    // new track and then the one before it, which `previous` keeps alive until the call returns;
    // either can be null.
    if (params_.on_video_track) params_.on_video_track(track, previous);
}

void StreamP2P::SetRemoteAudioTrack(scoped_refptr<AudioTrackInterface> track)
{
    scoped_refptr<AudioTrackInterface> previous;
    {
        std::unique_lock lock(tracks_mutex_);
        previous = remote_audio_track_;
        remote_audio_track_ = track;
    }
    if (params_.on_audio_track) params_.on_audio_track(track, previous);
}

// Filtering comes first, then sorting, then recording, so local_preferred_codec_ is the first
// known codec of the list that is really written back. Without a video section the recorded values
// stay as they were.
void StreamP2P::ApplyLocalCodecPreferences(SessionDescriptionInterface& desc)
{
    auto* video = desc.description().FirstOf("video");
    if (!video) return;
    const bool h264_ok = h264_usable(params_.inbound);
    auto codecs = filter_unusable_codecs(video->codecs(), h264_ok);
    // The viewing end leaves the order as it found it.
    if (!params_.inbound) sort_by_preference(codecs, CodecPreference());
    const CodecSet set = codec_set_of(codecs);
    // H.264 can still be in the set here only because filter_unusable_codecs returned the whole
    // list for want of another media codec.
    if (!h264_ok && (set.codecs & (kSupportedCodecH264 | kSupportedCodecH264Hardware)))
        stream_log(logging::LogLevel_WARNING, "StreamP2P: H.264 has no usable coder but is the description's only video codec; it stays");
    {
        std::unique_lock lock(mutex_);
        local_codecs_ = set.codecs;
        local_preferred_codec_ = set.preferred;
    }
    stream_log(logging::LogLevel_DEBUG, std::string("Local preferred codec: ") + supported_codec_name(set.preferred));
    video->SetCodecs(codecs);
}

// The owner's callable, once set, decides alone: if it returns 0, there is no preference and the
// peer's codecs are not consulted. Read takes mutex_, so the caller must not hold it.
int32_t StreamP2P::CodecPreference() const
{
    if (params_.preferred_codec) return params_.preferred_codec();
    return Read(remote_codecs_);
}

void StreamP2P::ApplyTransceiverCodecPreferences(PeerConnectionInterface& pc)
{
    // The connection picks the codec it sends with from its transceiver's preferences when it makes the
    // description; reordering the description's codecs afterwards does not change that choice.
    if (params_.inbound) return;
    std::vector<sdp::Codec> codecs;
    for (const char* name : {"H264", "VP8", "VP9", "AV1"}) codecs.push_back({.name = name, .clock_rate = 90000});
    // VP8, VP9 and AV1 always remain, so the filter's rule of keeping a whole list never applies
    // here.
    codecs = filter_unusable_codecs(codecs, h264_usable(false));
    // With software encoders and no preference the values 8, 1, 4, 2 give H264, VP9, AV1, VP8;
    // without H.264 it is VP9, AV1, VP8.
    sort_by_preference(codecs, CodecPreference());
    std::vector<RtpCodecCapability> preferences;
    for (const auto& c : codecs) preferences.push_back({.name = c.name, .kind = MediaType::VIDEO, .clock_rate = c.clock_rate});
    for (const auto& t : pc.GetTransceivers()) {
        if (t->media_type() != MediaType::VIDEO || t->stopped()) continue;
        // A refusal is only logged, and the loop goes on to the next transceiver.
        const auto result = t->SetCodecPreferences(preferences);
        if (!result.ok()) stream_log(logging::LogLevel_DEBUG, std::string("StreamP2P: codec preferences refused: ") + result.message());
    }
}

void StreamP2P::ApplyAudioParameters(SessionDescriptionInterface& desc)
{
    if (auto* audio = desc.description().FirstOf("audio")) apply_opus_parameters(*audio);
}

void StreamP2P::UpdateCodecs(const std::vector<sdp::Codec>& codecs)
{
    // Worked out before the lock, since it calls out to the coder lookup. The hardware bits follow
    // this machine's encoders, as those in sort_by_preference do, so the two can be matched bit by
    // bit.
    const CodecSet set = codec_set_of(codecs);
    bool changed = false;
    {
        std::unique_lock lock(mutex_);
        // Compared before the old values are overwritten. A peer listing VP8 and H264, both with
        // software encoders here, gives 9 and 1; the same list again reports nothing, but still
        // ends the negotiation.
        changed = set.codecs != remote_codecs_ || set.preferred != remote_preferred_codec_;
        remote_codecs_ = set.codecs;
        remote_preferred_codec_ = set.preferred;
        negotiation_started_ = false;
    }
    // The callable runs without mutex_, so it may use the getters of this class.
    if (changed && params_.on_remote_codecs) params_.on_remote_codecs(set.preferred, set.codecs);
}

int32_t StreamP2P::GetRemoteCodecs() const
{
    return Read(remote_codecs_);
}

int32_t StreamP2P::GetRemotePreferredCodec() const
{
    return Read(remote_preferred_codec_);
}

int32_t StreamP2P::GetLocalCodecs() const
{
    return Read(local_codecs_);
}

int32_t StreamP2P::GetLocalPreferredCodec() const
{
    return Read(local_preferred_codec_);
}

bool StreamP2P::IsCodecNegotiationPending() const
{
    std::shared_lock lock(mutex_);
    // An end whose codecs are still 0 has not been recorded, so the negotiation is pending
    // whatever the flag says.
    if (local_codecs_ == 0 || remote_codecs_ == 0) return true;
    return negotiation_started_;
}

// Makes IsCodecNegotiationPending true again until both ends are recorded anew. on_remote_codecs
// is not called here, but the next UpdateCodecs with a known codec counts as a change.
void StreamP2P::ResetCodecs()
{
    std::unique_lock lock(mutex_);
    local_codecs_ = local_preferred_codec_ = remote_codecs_ = remote_preferred_codec_ = 0;
}

}  // namespace com::velmora::video
