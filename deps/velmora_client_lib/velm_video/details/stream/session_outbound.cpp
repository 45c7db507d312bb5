/*
 * Runs the sharing side of a stream: one capture behind a video track, one peer stream per viewer,
 * and the list of bans. Init builds the peer connection factory on the signalling thread, with
 * callbacks that pass the current encoder broadcaster to the transformer. A viewer's signalling
 * goes to the connection whose identifier equals the sender's, while pause and source changes are
 * posted to the signalling thread, where they reach the capturer, track and connections. Separate
 * mutexes guard connections, capture, encoder, join requests and the configuration with its bans,
 * so a session description is gathered piece by piece and is not one atomic snapshot.
 */
#include "velmora_client_lib/velm_video/details/stream/session_outbound.h"

#include <algorithm>
#include <chrono>

#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

json ban_json(const Ban_Entry& entry)
{
    return {{"id", entry.id}, {"type", entry.type}, {"username", entry.username}};
}

}  // namespace

// Brace initialisation refuses narrowing, hence the explicit cast of the bitrate. The order is
// positional: 5000000 at 1920x1080 and 30 fps gives {5000000, 1920, 1080, 30}.
codec::Stream_Limits stream_limits(const Capture_Quality& q)
{
    return {static_cast<int64_t>(q.bitrate), q.width, q.height, q.fps};
}

namespace {

// The username is left out, so an entry with the same id and type matches even after the user was
// renamed.
bool same_ban(const Ban_Entry& a, const Ban_Entry& b)
{
    return a.id == b.id && a.type == b.type;
}

}  // namespace

// Carries the same four values as stream_limits plus the camera's own width and height.
StreamQuality to_stream_quality(const Capture_Quality& q)
{
    return {static_cast<int64_t>(q.bitrate), q.width, q.height, q.fps, q.cameraWidth, q.cameraHeight};
}

// Converts to the stream part of the identifier, dropping the fields that name the other party. An
// identifier of neither kind gives a default StreamIdentifier.
StreamIdentifier session_of(const PeerIdentifier& identifier)
{
    if (auto* server = std::get_if<PeerIdentifierServer>(&identifier)) return StreamIdentifierServer(*server);
    if (auto* chat = std::get_if<PeerIdentifierMatrix>(&identifier)) return StreamIdentifierMatrix(*chat);
    return {};
}

const std::string& SessionOutbound::FieldTrials()
{
    // Built once, on first use, and returned by reference for the life of the process. The format
    // is name/value/ repeated, so each entry must end in a slash or the following ones are
    // misread.
    static const std::string trials = std::string("WebRTC-CongestionWindow") + "/QueueSize:350,MinBitrate:300000,DropFrame:false/" +
                                      "WebRTC-VideoRateControl" + "/bitrate_adjuster:false/" + "WebRTC-FrameDropper/Disabled/";
    return trials;
}

SessionOutbound::SessionOutbound(Token, uint64_t id, const SessionOutboundDependencies& d)
    : SessionBase(id, d), work_thread_(d.work_thread), source_gatherer_(d.source_gatherer),
      audio_capture_manager_(d.audio_capture_manager), audio_capturing_thread_(d.audio_capturing_thread),
      audio_decoder_factory_(d.audio_decoder_factory), audio_device_module_(d.audio_device_module),
      capturers_(d.capturers), ice_local_addresses_(d.ice_local_addresses)
{
}

std::shared_ptr<SessionOutbound> SessionOutbound::Create(uint64_t id, const SessionOutboundDependencies& dependencies)
{
    return MakeSession<SessionOutbound>(Token{}, id, dependencies);
}

// Takes the session apart from the viewers inwards: connections first, then tracks and sources,
// the gatherer's watches, and the factory last.
SessionOutbound::~SessionOutbound()
{
    // No process audio capture is registered in this build, so there is none to release.
    {
        std::unique_lock lock(connections_mutex_);
        connections_.clear();
    }
    std::optional<uint64_t> minimization;
    std::optional<uint64_t> camera;
    {
        std::unique_lock lock(capture_mutex_);
        video_track_ = nullptr;
        video_track_source_ = nullptr;
        // The capturer is held by shared_ptr and may outlive this session, so its sink is cleared
        // before the reference is dropped.
        if (capturer_) capturer_->SetCaptureSink(nullptr);
        capturer_ = nullptr;
        audio_track_ = nullptr;
        audio_source_ = nullptr;
        // The watch ids are taken out under the lock and unsubscribed after it, so the gatherer is
        // not called with capture_mutex_ held.
        minimization = std::exchange(minimization_watch_, std::nullopt);
        camera = std::exchange(camera_watch_, std::nullopt);
    }
    if (source_gatherer_) {
        if (minimization) source_gatherer_->unsubscribe_window(*minimization);
        if (camera) source_gatherer_->unsubscribe_camera(*camera);
    }
    // The factory is let go on the thread it works for, not on the destroying one.
    // A stopped thread (its manager is gone) would keep the task unrun past the worker thread's life: the
    // factory then goes here, while this session still holds the worker.
    if (peer_connection_factory_ && !signaling_thread_->IsCurrent() && !signaling_thread_->IsQuitting())
        signaling_thread_->PostTask([factory = std::move(peer_connection_factory_)]() mutable { factory = nullptr; });
}

// Relies on shared_from_this, which throws when no shared_ptr owns the object, so it cannot be
// used in the constructor or destructor.
std::weak_ptr<SessionOutbound> SessionOutbound::weak_self()
{
    return std::static_pointer_cast<SessionOutbound>(shared_from_this());
}

// Blocks the caller until the signalling thread has built the factory. On that thread itself the
// work runs directly.
bool SessionOutbound::Init()
{
    if (signaling_thread_->IsCurrent()) return InitHere();
    return signaling_thread_->BlockingCall([this] { return InitHere(); });
}

// Builds the factory, or returns false when a dependency is missing or the factory could not be
// made.
bool SessionOutbound::InitHere()
{
    if (!work_thread_ || !source_gatherer_ || !audio_capture_manager_ || !audio_capturing_thread_ ||
        !audio_decoder_factory_ || !audio_device_module_)
        return false;
    // The session is still being made: the callables take their weak reference from the finished object.
    std::weak_ptr<SessionBase> weak = weak_from_this();
    auto on_created = [weak](std::shared_ptr<codec::VelmoraSFUEncoderBroadcaster> b) {
        if (auto self = std::static_pointer_cast<SessionOutbound>(weak.lock())) self->SetEncoderBroadcaster(std::move(b));
    };
    // A new broadcaster may have been registered before the old one is released, so only the
    // release of the current one clears it; otherwise a late release would take away its
    // successor.
    auto on_released = [weak](std::shared_ptr<codec::VelmoraSFUEncoderBroadcaster> b) {
        auto self = std::static_pointer_cast<SessionOutbound>(weak.lock());
        if (!self) return;
        bool current;
        {
            std::shared_lock lock(self->encoder_mutex_);
            current = self->encoder_broadcaster_ == b;
        }
        // Outside the shared lock, because SetEncoderBroadcaster locks the same mutex exclusively
        // and would deadlock.
        if (current) self->SetEncoderBroadcaster(nullptr);
    };
    // The factory receives raw thread pointers and does not own the threads, so the session's own
    // references must last as long as the factory does.
    peer_connection_factory_ = webrtc::CreatePeerConnectionFactory(
        network_thread_.get(), work_thread_.get(), signaling_thread_.get(), audio_device_module_,
        webrtc::CreateBuiltinAudioEncoderFactory(), audio_decoder_factory_,
        codec::create_shared_encoder_factory(on_created, on_released), codec::create_internal_decoder_factory(), nullptr,
        nullptr, nullptr, std::make_unique<webrtc::FieldTrialsView>(FieldTrials()));
    // Factory options apply to connections created afterwards, so they are set before any viewer
    // can be added.
    if (peer_connection_factory_ && !ice_local_addresses_.empty())
        peer_connection_factory_->SetOptions({.ice_local_addresses = ice_local_addresses_});
    return peer_connection_factory_ != nullptr;
}

// Null detaches the encoder from the transformer. A new broadcaster is also given the remembered
// quality, since limits set on an earlier one do not carry over.
void SessionOutbound::SetEncoderBroadcaster(std::shared_ptr<codec::VelmoraSFUEncoderBroadcaster> broadcaster)
{
    std::unique_lock lock(encoder_mutex_);
    encoder_broadcaster_ = std::move(broadcaster);
    if (!encoder_broadcaster_) {
        transformer_->SetEncoderInfo(nullptr);
        return;
    }
    transformer_->SetEncoderInfo(encoder_broadcaster_->coder());
    if (encoder_quality_) encoder_broadcaster_->SetStreamLimits(stream_limits(*encoder_quality_));
}

// The matching connection is copied out under the lock and called after it, so it stays alive and
// connections_mutex_ is free even if the call leads back into this session.
void SessionOutbound::OnStreamSignalingMessage(const PeerIdentifier& from, const Message& message, Reply reply)
{
    std::shared_ptr<StreamP2P> connection;
    {
        std::shared_lock lock(connections_mutex_);
        for (const auto& c : connections_)
            if (c->stream_identifier() == from) {
                connection = c;
                break;
            }
    }
    if (!connection) {
        stream_log(logging::LogLevel_DEBUG, "SessionOutbound: signalling for a viewer without connection dropped");
        return;
    }
    connection->OnStreamSignalingMessage(message, std::move(reply));
}

json SessionOutbound::GetSessionInfo()
{
    // The viewers, requests, capture state and bans are each read under their own mutex, released
    // before the next is taken. No lock is nested, but a change in between can show in one part
    // and not in another.
    json viewers = json::array();
    {
        std::shared_lock lock(connections_mutex_);
        for (const auto& c : connections_) viewers.push_back(c->ToJson());
    }
    json requests = json::array();
    {
        std::shared_lock lock(join_requests_mutex_);
        for (const auto& r : join_requests_) requests.push_back(peer_identifier_json(r));
    }
    json info = json::object();
    info["sessionId"] = id_;
    info["idData"] = GetSessionIdentifierJson();
    {
        std::shared_lock lock(capture_mutex_);
        info["captureStatus"] = capture_status_;
        json source = json::object();
        write_json(source, applied_source_);
        info["sourceInfo"] = source;
        info["sourceSelected"] = capturer_ && capturer_->IsSourceSelected();
        info["framesFlowing"] = capturer_ && capturer_->AreFramesFlowing();
    }
    info["paused"] = IsPaused();
    info["audioPaused"] = IsAudioPaused();
    auto config = GetConfigJson();
    // An empty configuration is reported as null, so a reader can tell "none set" from an object.
    info["config"] = config.empty() ? json(nullptr) : config;
    info["viewers"] = viewers;
    info["joinRequests"] = requests;
    json bans = json::array();
    {
        std::shared_lock lock(state_mutex_);
        for (const auto& b : bans_) bans.push_back(ban_json(b));
    }
    info["bans"] = bans;
    info["publishTime"] = publish_time_.load();
    info["uiState"] = GetUiStateJson();
    return info;
}

void SessionOutbound::SetSessionIdentifier(const StreamIdentifier& identifier)
{
    SessionBase::SetSessionIdentifier(identifier);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Whole seconds since the epoch, rounded down: 1500000900000 microseconds become 1500000.
    publish_time_ = static_cast<uint64_t>(now.count() / 1'000'000);
    // Published, the share may be joined any moment: its first viewer's offer need not wait for the engine.
    if (peer_connection_factory_) peer_connection_factory_->PrepareConnections();
    SendEvent("streamPublished", {{"type", "outbound"}, {"session", GetSessionInfo()}});
}

void SessionOutbound::set_stream_identifier(const PeerIdentifier& identifier)
{
    SetSessionIdentifier(session_of(identifier));
}

void SessionOutbound::set_stream_info(const std::optional<Stream_Config>& config)
{
    if (config) SetConfig(*config);
}

// All codecs are reset before the first offer starts. The lock is released in between because
// StartOfferAnswerAll takes it again, and a shared_mutex must not be locked twice by one thread.
void SessionOutbound::RenegotiateConnections()
{
    {
        std::shared_lock lock(connections_mutex_);
        for (const auto& c : connections_) c->ResetCodecs();
    }
    StartOfferAnswerAll();
}

void SessionOutbound::StartOfferAnswerAll()
{
    std::shared_lock lock(connections_mutex_);
    for (const auto& c : connections_) c->StartOfferAnswer(false);
}

std::vector<std::shared_ptr<StreamP2P>> SessionOutbound::GetConnections()
{
    std::shared_lock lock(connections_mutex_);
    // Returns a copy of the list, so callers can iterate without the lock while viewers come and
    // go.
    return connections_;
}

// The three times are measured only while capture is active; in any other status they are reported
// as 0, so old values do not linger.
void SessionOutbound::AddOwnStats()
{
    int32_t status;
    double capture = 0.0;
    {
        std::shared_lock lock(capture_mutex_);
        status = capture_status_;
        if (status == kCaptureActive && capturer_) capture = capturer_->GetCaptureTime();
    }
    json stats = {{"captureTime", 0.0}, {"processingTime", 0.0}, {"renderTime", 0.0}};
    // Uses the status read under the lock above, so one report does not mix active and inactive
    // values.
    if (status == kCaptureActive) {
        stats["captureTime"] = capture;
        stats["processingTime"] = transformer_->GetProcessingTime();
        stats["renderTime"] = transformer_->GetFrameInterval();
    }
    stats_collected_["hostStats"] = stats;
}

// Resuming does not turn on sound the configuration leaves out: paused false with config audio
// false still gives audio paused true.
void SessionOutbound::Pause(bool paused, bool renegotiate)
{
    std::unique_lock lock(capture_mutex_);
    const auto config = GetConfig();
    ApplyPauseState(paused, paused || (config && !config->audio), renegotiate);
}

// Runs with capture_mutex_ held exclusively by Pause, which is why it reads capture_status_
// directly. The flags and status change at once, but the capturer, track and connections follow in
// a posted task.
void SessionOutbound::ApplyPauseState(bool paused, bool audio_paused, bool renegotiate)
{
    SetPaused(paused);
    SetAudioPaused(audio_paused);
    // A status of 0 or below means no running capture, so there is nothing to pause.
    if (capture_status_ > 0) {
        // Depends on the numeric order of the capture statuses: those above kCaptureNoVideo count
        // as having video. A new status must be placed accordingly.
        const bool has_video = capture_status_ > kCaptureNoVideo;
        SetCaptureStatus(paused ? (has_video ? kCapturePaused : kCaptureNoVideoPaused)
                                : (has_video ? kCaptureActive : kCaptureNoVideo));
    }
    // Posted rather than run here because the task locks capture_mutex_ itself, which the caller
    // still holds.
    signaling_thread_->PostTask([weak = weak_self(), audio_paused, renegotiate] {
        auto self = weak.lock();
        if (!self) return;
        bool active;
        {
            std::shared_lock lock(self->capture_mutex_);
            // Read again when the task runs, so with several pauses in quick succession each task
            // applies the latest capture status to the video.
            active = self->capture_status_ == kCaptureActive;
            if (self->capturer_) self->capturer_->SetPaused(!active);
            if (self->video_track_) self->video_track_->set_enabled(active);
        }
        {
            std::shared_lock lock(self->connections_mutex_);
            for (const auto& c : self->connections_) c->SetPaused(!active, audio_paused);
        }
        // The offers start after every connection has its new pause state, so they are made with
        // that state already set.
        if (renegotiate) self->StartOfferAnswerAll();
    });
}

// Adding an entry that is already banned returns false and leaves the list alone, but the event is
// sent either way, after the lock is released.
bool SessionOutbound::AddBan(const Ban_Entry& entry)
{
    bool added = false;
    {
        std::unique_lock lock(state_mutex_);
        if (std::none_of(bans_.begin(), bans_.end(), [&](const Ban_Entry& b) { return same_ban(b, entry); })) {
            bans_.push_back(entry);
            added = true;
        }
    }
    SendEvent("streamBanAdded", ban_json(entry));
    return added;
}

// Compares the viewer's id as text: client 42 on a server is looked up as "42", and a room viewer
// by user id, so a ban covers every device of that user. An identifier of neither kind is never
// banned.
bool SessionOutbound::IsBanned(const PeerIdentifier& viewer) const
{
    std::string id;
    if (const auto* server = std::get_if<PeerIdentifierServer>(&viewer))
        id = std::to_string(server->clientId);
    else if (const auto* chat = std::get_if<PeerIdentifierMatrix>(&viewer))
        id = chat->otherUserId;
    else
        return false;
    std::shared_lock lock(state_mutex_);
    return std::any_of(bans_.begin(), bans_.end(), [&](const Ban_Entry& b) { return b.id == id; });
}

bool SessionOutbound::RemoveBan(const Ban_Entry& entry)
{
    bool removed;
    {
        std::unique_lock lock(state_mutex_);
        // erase_if returns how many entries went, so removing an unknown ban gives false; the
        // event is sent in both cases.
        removed = std::erase_if(bans_, [&](const Ban_Entry& b) { return same_ban(b, entry); }) > 0;
    }
    SendEvent("streamBanRemoved", ban_json(entry));
    return removed;
}

// Applies a partial configuration change and, when a source is named, switches the capture too.
// The previous configuration is kept so that a failed capture can put it back.
void SessionOutbound::UpdateConfig(const Update_Session& update, std::shared_ptr<I_Session_Outbound> source_session,
                                   CodeDone done)
{
    // Refers to done by reference, so it is for the paths that end within this call; the capture
    // callback below takes its own copy.
    auto finish = [&done](uint32_t code) {
        if (done) done(code);
    };
    std::optional<Stream_Config> previous;
    {
        std::unique_lock lock(state_mutex_);
        if (!config_) {
            // Released before the callback, so that the callback may call into the session without
            // meeting a held state_mutex_.
            lock.unlock();
            return finish(0x1602);
        }
        previous = config_;
        ApplyConfigUpdateLocked(update.update);
    }
    if (update.source) {
        auto info = resolve_capture_source(make_capture_settings(*update.source), source_session);
        // Runs on the signalling thread once the capture has been set up. On kCaptureFailed the
        // old configuration is restored and the code is 1; otherwise it is 0.
        UpdateCapture(info, [weak = weak_self(), done, previous](int32_t status) {
            auto self = weak.lock();
            if (self && status == kCaptureFailed) {
                {
                    std::unique_lock lock(self->state_mutex_);
                    self->config_ = previous;
                }
                if (done) done(1);
                return;
            }
            if (done) done(0);
        });
        return;
    }
    bool bitrate_changed;
    {
        std::shared_lock lock(state_mutex_);
        bitrate_changed = !config_ || config_->bitrate != previous->bitrate;
    }
    // Without a new source only a changed bitrate leads to new offers: going from 4000000 to
    // 6000000 renegotiates every viewer, while an update that leaves the bitrate alone just
    // reports 0.
    if (bitrate_changed) StartOfferAnswerAll();
    finish(0);
}

void SessionOutbound::update_config(const Update_Session& update, std::optional<std::shared_ptr<I_Session_Outbound>> source,
                                    std::function<void(uint32_t)> done)
{
    UpdateConfig(update, source.value_or(nullptr), std::move(done));
}

// Goes straight to the capture step, so the stored configuration is neither changed nor restored
// if the new source fails.
void SessionOutbound::switch_source(const Capturable_Source_Info& source, std::function<void(int32_t)> done)
{
    UpdateCapture(resolve_capture_source(make_capture_settings(source.config), nullptr), std::move(done));
}

// Returns at once. The callback gets the status reached after the setup and runs with
// capture_mutex_ released, on the signalling thread.
void SessionOutbound::UpdateCapture(const CapturableSourceInfo& info, std::function<void(int32_t)> done)
{
    signaling_thread_->PostTask([weak = weak_self(), info, done] {
        auto self = weak.lock();
        if (!self) return;
        self->ApplySourceInfo(info);
        if (done) done(self->GetCaptureStatus());
    });
}

void SessionOutbound::ApplySourceInfo(const CapturableSourceInfo& info)
{
    // SetupCapture is given the held lock itself and a copy of the source it may modify, so the
    // caller's info stays as it was.
    CaptureLock lock(capture_mutex_);
    auto copy = info;
    SetupCapture(lock, copy);
}

int32_t SessionOutbound::GetCaptureStatus() const
{
    std::shared_lock lock(capture_mutex_);
    return capture_status_;
}

std::shared_ptr<CaptureBase> SessionOutbound::capturer_for_testing() const
{
    std::shared_lock lock(capture_mutex_);
    return capturer_;
}

webrtc::scoped_refptr<webrtc::VideoTrackInterface> SessionOutbound::video_track_for_testing() const
{
    std::shared_lock lock(capture_mutex_);
    return video_track_;
}

CapturableSourceInfo SessionOutbound::applied_source_for_testing() const
{
    std::shared_lock lock(capture_mutex_);
    return applied_source_;
}

}  // namespace com::velmora::video
