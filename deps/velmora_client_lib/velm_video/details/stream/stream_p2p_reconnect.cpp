// The connection-state watch of a peer stream and its reconnects: a lost connection, and each attempt that fails
// to bring it back, is retried with an ICE restart and a new offer after each of the delays in turn (5 s, 10 s,
// 20 s, 40 s) until it is up again, which drops any retry still planned; a lost connection that comes back within
// the first delay is left as it is. A connection that keeps flapping goes on backing off rather than restarting
// every few seconds. A first connection that does not come up is retried three times, 5 s apart. A viewer's
// request for a reconnect names the connection it lost, so that one reaching the publisher after that connection
// was replaced restarts nothing.
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"

namespace com::velmora::video {

using namespace webrtc;

void StreamP2P::OnConnectionChange(State new_state)
{
    if (!OnSignalingThread()) {
        std::weak_ptr<StreamP2P> weak = weak_from_this();
        params_.signaling_thread->PostTask([weak, new_state] {
            if (auto self = weak.lock()) self->OnConnectionChange(new_state);
        });
        return;
    }
    if (closing_) return;
    std::unique_lock lock(mutex_);
    if (!peer_connection_ || new_state != peer_connection_->peer_connection_state()) return;
    const auto previous = static_cast<State>(last_state_);
    last_state_ = static_cast<int32_t>(new_state);
    ++state_changes_;
    const int64_t now_us = params_.signaling_thread->NowUs();
    // An attempt that ends without a connection is retried, and so is a connection that was up and is lost.
    // The layer calls a connection that hears nothing disconnected after seconds and failed only much later,
    // so the loss starts at the first state that leaves connected and lasts, whatever comes between, until
    // connected again: it is retried when it still lasts after the delay, or at once when it ends in failed.
    if (previous == State::kConnected && (new_state == State::kDisconnected || new_state == State::kFailed)) {
        lost_ = true;
        if (now_us - connected_at_us_ >= kSteadyConnectionUs) backoff_ = 0;
    }
    if (new_state == State::kConnected) {
        // Up again: the retries count anew, and those still planned are dropped.
        lost_ = false;
        connected_at_us_ = now_us;
        ++connections_;
        pending_ = Pending::kNone;
        reconnect_counter_ = 0;
    }
    const bool attempt_ended = previous == State::kConnecting && static_cast<int32_t>(new_state) >= static_cast<int32_t>(State::kDisconnected);
    const bool failure = attempt_ended || (lost_ && new_state == State::kFailed);
    const bool may_schedule = reconnect_counter_ < MaxRetries() && pending_ == Pending::kNone;
    const bool reconnect = failure && (may_schedule || pending_ == Pending::kIfStillLost);
    stream_log(logging::LogLevel_DEVEL, "StreamBase::OnConnectionChange: " + std::to_string(static_cast<int>(new_state)) +
                                            ", last_state=" + std::to_string(static_cast<int>(previous)) +
                                            " reconnect_counter_=" + std::to_string(reconnect_counter_) +
                                            " do_reconnect=" + (reconnect ? "1" : "0"));
    if (new_state == State::kConnected) {
        LogStage("connected: ICE and DTLS are up");
        // The answer's first codec is the one sent: the viewing end made the answer, the sending end took it.
        stages_->Connected(supported_codec_name(params_.inbound ? local_preferred_codec_ : remote_preferred_codec_));
    } else if (lost_) {
        stages_->Lost();
    }
    const bool watch_loss = !failure && previous == State::kConnected && new_state == State::kDisconnected && may_schedule;
    if (may_schedule && (reconnect || watch_loss)) ScheduleRetry([](StreamP2P& self) { self.DelayedReconnect(); }, RetryDelayUs());
    // A failure meets the loss's watch when one waits: it then reconnects whatever happens meanwhile.
    if (reconnect)
        pending_ = Pending::kReconnect;
    else if (watch_loss)
        pending_ = Pending::kIfStillLost;
    State report = new_state;
    // A failure with a reconnect on its way is reported as connecting.
    if (failure && pending_ == Pending::kReconnect) report = State::kConnecting;
    auto callback = params_.on_connection_state;
    lock.unlock();
    if (callback) callback(id_, report);
}

int64_t StreamP2P::RetryDelayUs() const
{
    if (connections_ == 0) return kReconnectDelaysUs.front();
    return kReconnectDelaysUs[std::min(static_cast<size_t>(backoff_), kReconnectDelaysUs.size() - 1)];
}

int StreamP2P::MaxRetries() const
{
    return connections_ == 0 ? kMaxFirstConnectionRetries : kMaxReconnects;
}

void StreamP2P::ScheduleRetry(std::function<void(StreamP2P&)> task, int64_t delay_us)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    const uint32_t connections = connections_;
    params_.signaling_thread->PostDelayedTask(
        [weak, connections, task = std::move(task)] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::shared_lock lock(self->mutex_);
                if (self->connections_ != connections) return;
            }
            task(*self);
        },
        TimeDelta::Micros(delay_us));
}

void StreamP2P::DelayedReconnect()
{
    std::function<void(uint64_t, State)> callback;
    {
        std::unique_lock lock(mutex_);
        const Pending pending = std::exchange(pending_, Pending::kNone);
        if (pending == Pending::kNone) return;
        if (pending == Pending::kIfStillLost) {
            // Back meanwhile, or already retried since the loss began (the peer asked for it): nothing to do.
            if (!lost_ || reconnect_counter_ > 0) return;
            callback = params_.on_connection_state;
        }
    }
    // A lost connection that is retried is connecting again (a failure said so when it came).
    if (callback) callback(id_, State::kConnecting);
    Reconnect();
}

void StreamP2P::Reconnect()
{
    stream_log(logging::LogLevel_INFO, "StreamBase::Reconnect");
    if (closing_) return;
    {
        std::unique_lock lock(mutex_);
        ++reconnect_counter_;
        ++backoff_;
        if (peer_connection_)
            peer_connection_->RestartIce();
        else
            CreatePeerConnection();
        stream_log(logging::LogLevel_INFO, "StreamBase::Reconnect: " + std::to_string(reconnect_counter_) +
                                               " inbound: " + (params_.inbound ? "1" : "0"));
    }
    if (!params_.inbound) {
        StartOfferAnswer(true);
        return;
    }
    if (params_.send_signaling) {
        nlohmann::json args = nlohmann::json::object();
        auto pc = Connection();
        if (const auto* remote = pc ? pc->remote_description() : nullptr) args[kReconnectGeneration] = remote->description().session_version();
        params_.send_signaling(params_.stream_identifier, Message{"reconnect", std::move(args)});
    }
    // Only the publisher can answer with a new offer. A request that nothing follows is a failed attempt too:
    // asked again, and after the last one the failure is reported (the view would otherwise wait for good).
    std::unique_lock lock(mutex_);
    const uint32_t changes = state_changes_;
    ScheduleRetry([changes](StreamP2P& self) { self.AfterReconnectRequest(changes); }, RetryDelayUs());
}

void StreamP2P::AfterReconnectRequest(uint32_t changes_then)
{
    std::function<void(uint64_t, State)> callback;
    {
        std::unique_lock lock(mutex_);
        const auto state = static_cast<State>(last_state_);
        if (closing_ || state_changes_ != changes_then || pending_ != Pending::kNone) return;
        if (state != State::kDisconnected && state != State::kFailed) return;
        if (reconnect_counter_ >= MaxRetries()) callback = params_.on_connection_state;
    }
    if (!callback) return Reconnect();
    stream_log(logging::LogLevel_INFO, "StreamBase::Reconnect: no new offer came, the connection failed");
    callback(id_, State::kFailed);
}

void StreamP2P::HandleReconnectRequest(const Message& message)
{
    std::optional<uint64_t> generation;
    if (const auto it = message.args.find(kReconnectGeneration); it != message.args.end() && it->is_number_unsigned())
        generation = it->get<uint64_t>();
    bool inbound = false;
    int32_t counter = 0;
    {
        std::shared_lock lock(mutex_);
        inbound = params_.inbound;
        counter = reconnect_counter_;
        stream_log(logging::LogLevel_DEVEL, std::string("StreamBase::OnStreamSignalingMessage::kReconnect Inbound: ") + (inbound ? "1" : "0"));
    }
    if (inbound || counter > 0) return;
    // The outstanding-offer check asks the connection, so it runs on the signalling thread too. So does the own
    // retry, which both ends plan alike from the loss: the request often arrives just as it runs, and the check
    // of the count is made again there. Else the request, let through a moment before, restarted the connection
    // a second time, and every such pair used two of the retries.
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::shared_lock lock(self->mutex_);
            if (self->reconnect_counter_ > 0) return;
        }
        auto pc = self->Connection();
        const bool offer_outstanding = pc && pc->signaling_state() == PeerConnectionInterface::SignalingState::kHaveLocalOffer;
        if (offer_outstanding) return;
        // Late: the viewer asked about a connection that a newer description of ours has replaced since.
        if (const auto* local = pc ? pc->local_description() : nullptr; generation && *generation < local->description().session_version()) {
            stream_log(logging::LogLevel_DEBUG, "StreamBase: a reconnect request for a connection replaced since is dropped");
            return;
        }
        self->Reconnect();
    });
}

void StreamP2P::RestartOrCreate()
{
    std::unique_lock lock(mutex_);
    if (peer_connection_)
        peer_connection_->RestartIce();
    else
        CreatePeerConnection();
}

}  // namespace com::velmora::video
