/*
 * Keeps a stream session's stored state and turns changes to it into events tagged with the
 * session's id, while renderer commands pass straight through to the subscriber manager.
 * Configuration and identifiers sit behind one shared mutex, the pause, audio and interface flags
 * behind another, and the statistics round behind a third. The statistics run as a chain of
 * delayed tasks on the signalling thread: a cycle asks each connection for its report, the answers
 * are counted in, and the last one sends the combined event and plans the next cycle. A token
 * shared with those tasks decides whether the chain goes on.
 */
#include "velmora_client_lib/velm_video/details/stream/session_base.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

// Hands its argument back so that the constructor can test the dependencies inside its initializer
// list, before the first of them is used to build something.
const SessionBaseDependencies& checked(const SessionBaseDependencies& d)
{
    if (!d.subscriber_thread || !d.subscriber_id_generator || !d.subscriber_sink || !d.send_event || !d.send_signaling ||
        !d.network_thread || !d.signaling_thread || !d.id_generator)
        throw std::invalid_argument("dependencies must not be null");
    return d;
}

json config_json(const Stream_Config& config)
{
    json out = json::object();
    write_json(out, config);
    return out;
}

// The statistics objects a report keeps.
bool reported_type(const char* type)
{
    static constexpr std::array<const char*, 5> kTypes = {"remote-inbound-rtp", "outbound-rtp", "transport",
                                                           "remote-outbound-rtp", "inbound-rtp"};
    // Compared by text, since == on two `const char*` would compare addresses.
    for (const char* t : kTypes)
        if (std::strcmp(t, type) == 0) return true;
    return false;
}

}  // namespace

// Members are initialized in the order the class declares them, so the check runs ahead of the
// subscriber manager's construction. `transformer_` must stay declared last of these, because it
// is built from the already initialized `signaling_thread_`, `buffer_manager_` and
// `subscriber_manager_`.
SessionBase::SessionBase(uint64_t id, const SessionBaseDependencies& dependencies, PeerIdentifier stream_identifier)
    : id_(id), stream_identifier_(std::move(stream_identifier)), buffer_manager_(dependencies.buffer_manager),
      subscriber_manager_(std::make_shared<SessionSubscriberManager>(checked(dependencies).subscriber_thread, id,
                                                                     dependencies.subscriber_id_generator,
                                                                     dependencies.subscriber_sink)),
      id_generator_(dependencies.id_generator), network_thread_(dependencies.network_thread),
      signaling_thread_(dependencies.signaling_thread), send_signaling_(dependencies.send_signaling),
      send_event_(dependencies.send_event), stun_hosts_(dependencies.stun_hosts), peer_name_(dependencies.peer_name),
      transformer_(ScalableSharedVideoTransformer::Create(signaling_thread_, buffer_manager_, subscriber_manager_))
{
}

SessionBase::~SessionBase()
{
    // The subscriber manager is shared and can outlive this object, so it is told explicitly that
    // the session is over.
    subscriber_manager_->EndSession();
}

void SessionBase::SendEvent(const std::string& name, const json& payload) const
{
    send_event_(id_, name, payload);
}

void SessionBase::SendUpdate(const json& payload) const
{
    SendEvent("update", payload);
}

void SessionBase::SendCloseSession(std::optional<int32_t> reason) const
{
    SendEvent("closeSession", {{"reason", reason.value_or(0)}});
}

void SessionBase::SetConfig(const Stream_Config& config)
{
    // Held across the event too, so that configuration events leave in the same order as the
    // values were stored.
    std::unique_lock lock(state_mutex_);
    config_ = config;
    SendUpdate({{"config", config_json(*config_)}});
}

std::optional<Stream_Config> SessionBase::GetConfig() const
{
    std::shared_lock lock(state_mutex_);
    return config_;
}

json SessionBase::GetConfigJson() const
{
    std::shared_lock lock(state_mutex_);
    return config_ ? config_json(*config_) : json::object();
}

bool SessionBase::ApplyConfigUpdate(const Updated_Session& update)
{
    std::unique_lock lock(state_mutex_);
    return ApplyConfigUpdateLocked(update);
}

// Merges the present fields into the stored configuration. The event carries the whole
// configuration, not just the difference: an update holding only a bitrate changes that field and
// sends one event with all of them. An update with nothing present returns true without an event.
bool SessionBase::ApplyConfigUpdateLocked(const Updated_Session& update)
{
    if (!config_) return false;
    bool any = false;
    // A present value counts as a change even when it equals the stored one.
    auto take = [&any](auto& field, const auto& value) {
        if (!value) return;
        field = *value;
        any = true;
    };
    take(config_->name, update.name);
    take(config_->bitrate, update.bitrate);
    take(config_->access, update.access);
    take(config_->mode, update.mode);
    take(config_->viewerLimit, update.viewerLimit);
    take(config_->type, update.type);
    take(config_->audio, update.audio);
    if (update.matrixData) {
        config_->matrixData = update.matrixData;
        any = true;
    }
    if (any) SendUpdate({{"config", config_json(*config_)}});
    return true;
}

void SessionBase::SetSessionIdentifier(const StreamIdentifier& identifier)
{
    std::unique_lock lock(state_mutex_);
    session_identifier_ = identifier;
}

StreamIdentifier SessionBase::GetSessionIdentifier() const
{
    std::shared_lock lock(state_mutex_);
    return session_identifier_;
}

json SessionBase::GetSessionIdentifierJson() const
{
    std::shared_lock lock(state_mutex_);
    return stream_identifier_json(session_identifier_);
}

// Resuming the video does not resume the audio. From false/false, SetPaused(true) gives paused and
// audioPaused both true; SetPaused(false) then gives paused false, audioPaused still true, until
// SetAudioPaused(false). The event goes out under `flags_mutex_`, so its callable must not call
// this session's flag getters or setters.
void SessionBase::SetPaused(bool paused)
{
    std::unique_lock lock(flags_mutex_);
    if (paused_ == paused) return;
    paused_ = paused;
    audio_paused_ = audio_paused_ || paused;
    SendUpdate({{"paused", paused_}, {"audioPaused", audio_paused_}});
}

// `flag` must be one of the members guarded by `flags_mutex_`. Callers pass it by reference
// without the lock, and its value is first read here once the lock is held.
void SessionBase::SetFlag(bool& flag, bool value, const char* key)
{
    std::unique_lock lock(flags_mutex_);
    if (flag == value) return;
    flag = value;
    SendUpdate({{key, value}});
}

void SessionBase::SetAudioPaused(bool paused)
{
    SetFlag(audio_paused_, paused, "audioPaused");
}

void SessionBase::SetAudioSupported(bool supported)
{
    SetFlag(audio_supported_, supported, "audioSupported");
}

bool SessionBase::ReadFlag(const bool& flag) const
{
    std::shared_lock lock(flags_mutex_);
    return flag;
}

bool SessionBase::IsPaused() const { return ReadFlag(paused_); }
bool SessionBase::IsAudioPaused() const { return ReadFlag(audio_paused_); }
bool SessionBase::IsAudioSupported() const { return ReadFlag(audio_supported_); }

void SessionBase::UpdateUiState(const Session_Ui_State& update)
{
    {
        // Scoped to the assignments, so the lock is free again by the time the event callable
        // runs. Absent fields keep their stored values.
        std::unique_lock lock(flags_mutex_);
        if (update.muted) muted_ = *update.muted;
        if (update.volume) volume_ = *update.volume;
        if (update.hidden) hidden_ = *update.hidden;
    }
    json state = json::object();
    write_json(state, update);
    SendUpdate({{"uiState", state}});
}

json SessionBase::GetUiStateJson() const
{
    std::shared_lock lock(flags_mutex_);
    return {{"muted", muted_}, {"volume", volume_}, {"hidden", hidden_}};
}

void SessionBase::SendSignalingMessage(const PeerIdentifier& to, const Message& message) const
{
    send_signaling_(to, payload::signaling_text(message));
}

uint32_t SessionBase::OnSubscriberCommand(const vl_session_subscriber_command_t& command)
{
    return subscriber_manager_->HandleCommand(command);
}

uint32_t SessionBase::AddSubscriber(const vl_session_subscriber_command_t& command, vl_session_subscriber_command_t* reply)
{
    return subscriber_manager_->AddSubscriber(command, reply);
}

uint32_t SessionBase::RemoveSubscriber(const vl_session_subscriber_command_t& command)
{
    return subscriber_manager_->RemoveSubscriber(command);
}

void SessionBase::StartStatsReporting()
{
    std::lock_guard lock(stats_mutex_);
    // Replacing the token expires the weak copies held by an earlier loop's pending tasks, which
    // then stop at their token check. The first report is due one full interval after this call.
    stats_token_ = std::make_shared<bool>(true);
    PlanStatsCycle(stats_token_);
}

void SessionBase::StopStatsReporting()
{
    std::lock_guard lock(stats_mutex_);
    stats_token_.reset();
}

void SessionBase::PlanStatsCycle(std::weak_ptr<bool> token)
{
    // Throws std::bad_weak_ptr to the caller when the session is not owned by a shared pointer.
    std::weak_ptr<SessionBase> weak = shared_from_this();
    // The task holds the session weakly, so a waiting cycle does not keep it alive; once the
    // session is gone the task does nothing.
    signaling_thread_->PostDelayedTask(
        [weak, token] {
            if (auto self = weak.lock()) self->StatsReportingLoop(token);
        },
        webrtc::TimeDelta::Micros(kStatsIntervalUs));
}

void SessionBase::StatsReportingLoop(std::weak_ptr<bool> token)
{
    // Held while all requests are issued, so no answer is counted before the round is set up.
    // GetConnections also runs under it and must not start or stop the reporting.
    std::lock_guard lock(stats_mutex_);
    const auto live = token.lock();
    if (!live || !*live) return;
    auto connections = GetConnections();
    // Without connections no answer would arrive to end the round, so it is finished here; the
    // kind's own figures can still make a report.
    if (connections.empty()) {
        FinishStatsRound(token);
        return;
    }
    stats_collected_.clear();
    stats_expected_ = connections.size();
    stats_received_ = 0;
    std::weak_ptr<SessionBase> weak = weak_from_this();
    for (auto& connection : connections) {
        if (!connection) {
            // Posted instead of called, because OnConnectionStats locks `stats_mutex_`, which this
            // thread already holds. The empty entry was counted in `stats_expected_`, so it has to
            // answer as well.
            signaling_thread_->PostTask([weak, token] {
                if (auto self = weak.lock()) self->OnConnectionStats(0, nullptr, token);
            });
            continue;
        }
        // The answer holds no connection: the last reference let go where the engine drops its callback (its
        // own thread) would close the connection there, while a close on the signalling thread waits for that
        // very thread.
        connection->GetStats([weak, id = connection->id(), token](webrtc::scoped_refptr<const webrtc::RTCStatsReport> report) {
            if (auto self = weak.lock()) self->OnConnectionStats(id, report, token);
        });
    }
}

void SessionBase::OnConnectionStats(uint64_t connection_id, const webrtc::scoped_refptr<const webrtc::RTCStatsReport>& report,
                                    std::weak_ptr<bool> token)
{
    const auto live = token.lock();
    // An answer whose token has expired is dropped before it touches the counters.
    if (!live || !*live) return;
    std::lock_guard lock(stats_mutex_);
    if (report) {
        json selected = json::array();
        // ToJson returns text, so each array element is a JSON string rather than a nested object.
        for (const auto& [id, stats] : *report)
            if (reported_type(stats->type())) selected.push_back(stats->ToJson());
        stats_collected_[std::to_string(connection_id)] = std::move(selected);
    }
    // A null report adds no figures but still counts. With three connections, one of them empty,
    // `stats_expected_` is 3 and the third answer finishes the round, whichever it is.
    if (++stats_received_ == stats_expected_) FinishStatsRound(token);
}

void SessionBase::FinishStatsRound(std::weak_ptr<bool> token)
{
    // Comes before the emptiness test, so that the kind's figures alone are enough to send a
    // report.
    AddOwnStats();
    if (!stats_collected_.empty()) {
        json report = json::object();
        for (auto& [key, value] : stats_collected_) report[key] = std::move(value);
        SendEvent("streamStatsReport", report);
    }
    stats_collected_.clear();
    stats_expected_ = stats_received_ = 0;
    // Planned only once the round is complete, so rounds of one loop do not overlap and the
    // interval runs from the end of one to the start of the next. The same token is passed on,
    // which lets a stop during the wait end the chain.
    PlanStatsCycle(std::move(token));
}

}  // namespace com::velmora::video
