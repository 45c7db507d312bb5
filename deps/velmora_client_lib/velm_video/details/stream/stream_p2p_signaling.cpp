// The offer/answer exchange, candidates and statistics of a peer stream, and the dispatch of the peer's
// messages. Every step runs as a task on the signalling thread holding only a weak reference to the stream.
#include <mutex>
#include <set>

#include "velmora_client_lib/velm_video/details/stream/observer_lambdas.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"

namespace com::velmora::video {

using namespace webrtc;

namespace {

RTCError not_initialized()
{
    return RTCError(RTCErrorType::INVALID_STATE, "StreamP2P is not initialized");
}

// std::function wants copyable captures: owned objects travel in a shared holder.
template <class T>
auto hold(std::unique_ptr<T> p)
{
    return std::make_shared<std::unique_ptr<T>>(std::move(p));
}

const std::string& string_arg(const nlohmann::json& args, const char* key)
{
    return args.at(key).get_ref<const std::string&>();
}

int int_arg(const nlohmann::json& args, const char* key)
{
    const auto& v = args.at(key);
    if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &v);
    return v.get<int>();
}

// Whether our answer rejects (port 0) the video section of the offer it answers: the connection does so when
// the offer's video is only in codecs no decoder here takes, and a view that went on would connect and show
// nothing.
bool rejects_offered_video(const PeerConnectionInterface& pc)
{
    const auto* offer = pc.remote_description();
    const auto* answer = pc.local_description();
    if (!offer || !answer) return false;
    const auto* offered = offer->description().FirstOf("video");
    const auto* answered = answer->description().FirstOf("video");
    return offered && answered && offered->port() != 0 && answered->port() == 0;
}

}  // namespace

void StreamP2P::StartOfferAnswer(bool is_reconnect)
{
    {
        std::unique_lock lock(mutex_);
        negotiation_started_ = true;
    }
    stream_log(logging::LogLevel_DEVEL, "StreamBase::StartOfferAnswer");
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    SetLocalDescription([weak, is_reconnect](RTCError error, std::string text) {
        auto self = weak.lock();
        if (error.ok() && !text.empty() && self) {
            self->SendToPeer({is_reconnect ? "reconnectOffer" : "offer", {{"offer", text}}});
            return;
        }
        stream_log(logging::LogLevel_WARNING, std::string("StreamBase::StartOfferAnswer: failed to create offer: ") +
                                                  (error.ok() ? not_initialized().message() : error.message()));
    });
}

void StreamP2P::SendToPeer(const Message& message)
{
    stream_log(logging::LogLevel_DEVEL, "StreamBase::SendToPeer" + message.cmd);
    PeerIdentifier identifier;
    {
        std::shared_lock lock(mutex_);
        identifier = params_.stream_identifier;
    }
    if (params_.send_signaling) params_.send_signaling(identifier, message);
}

void StreamP2P::OnStreamSignalingMessage(const Message& message, Reply reply)
{
    try {
        if (message.cmd == "offer")
            HandleOffer(message, reply, false);
        else if (message.cmd == "reconnectOffer")
            HandleOffer(message, reply, true);
        else if (message.cmd == "answer")
            HandleAnswer(message, reply);
        else if (message.cmd == "iceCandidate")
            HandleCandidate(message, reply);
        else if (message.cmd == "reconnect")
            HandleReconnectRequest(message);
    } catch (const std::exception& e) {
        stream_log(logging::LogLevel_DEBUG, "StreamBase::OnStreamSignalingMessage: unusable args of " + message.cmd + ": " + e.what());
    }
}

void StreamP2P::HandleOffer(const Message& message, const Reply& reply, bool is_reconnect)
{
    stream_log(logging::LogLevel_DEVEL, std::string("StreamBase::OnStreamSignalingMessage::kOffer, is_reconnect:") + (is_reconnect ? "1" : "0"));
    const std::string& offer = string_arg(message.args, "offer");
    if (offer.empty()) return;
    if (is_reconnect) {
        // Queued ahead of the offer's own task, so the new credentials are in place when it is applied.
        std::weak_ptr<StreamP2P> weak = weak_from_this();
        params_.signaling_thread->PostTask([weak] {
            if (auto self = weak.lock()) self->RestartOrCreate();
        });
    }
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    SetOfferGetAnswer(offer, [weak, reply](unsigned code, std::string answer) {
        if (code == 0 && !answer.empty()) {
            if (reply) reply(Message{"answer", {{"answer", answer}}});
            return;
        }
        stream_log(logging::LogLevel_DEVEL, "StreamBase::OnStreamSignalingMessage::kAnswer failed");
        auto self = weak.lock();
        if (self && self->params_.inbound && self->params_.on_offer_refused) self->params_.on_offer_refused(self->id_);
    });
}

void StreamP2P::HandleAnswer(const Message& message, const Reply& reply)
{
    const std::string& answer = string_arg(message.args, "answer");
    stream_log(logging::LogLevel_DEVEL, "StreamBase::OnStreamSignalingMessage::kAnswer ");
    SetAnswerString(answer, [reply](unsigned code, nlohmann::json) {
        if (code == 0 && reply) reply(std::nullopt);
    });
}

void StreamP2P::HandleCandidate(const Message& message, const Reply& reply)
{
    // The peer's arguments, of any length until the candidate is checked below: written out only when logged.
    if (stream_log_enabled(logging::LogLevel_DEVEL))
        stream_log(logging::LogLevel_DEVEL, "StreamBase::OnStreamSignalingMessage::kICECandidate " +
                                                message.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const std::string& sdp = string_arg(message.args, "sdp");
    const std::string& mid = string_arg(message.args, "mid");
    const int mline = int_arg(message.args, "mLine");
    AddIceCandidate(sdp, mid, mline, [reply](unsigned code, nlohmann::json) {
        if (!reply) return;
        if (code == 0)
            reply(std::nullopt);
        else
            reply(Message{"error", {{"erroring_cmd", "iceCandidate"}, {"error", code}}});
    });
}

void StreamP2P::CreateAnswer(std::function<void(std::unique_ptr<SessionDescriptionInterface>)> on_success,
                             std::function<void(RTCError)> on_failure)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, on_success, on_failure] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        if (!pc) return on_failure(not_initialized());
        self->ApplyTransceiverCodecPreferences(*pc);
        auto observer = make_ref_counted<CreateSessionDescriptionObserverLambda>(on_success, on_failure);
        pc->CreateAnswer(observer.get(), {});
    });
}

void StreamP2P::SetLocalDescription(std::function<void(RTCError, std::string)> done)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, done] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        if (!pc) return done(not_initialized(), "");
        auto observer = make_ref_counted<CreateSessionDescriptionObserverLambda>(
            [weak, done](std::unique_ptr<SessionDescriptionInterface> offer) {
                auto self = weak.lock();
                // The viewer waiting for this offer must hear that none comes.
                if (!self) return done(not_initialized(), "");
                self->ApplyLocalCodecPreferences(*offer);
                if (!self->params_.inbound) self->ApplyAudioParameters(*offer);
                std::string text;
                offer->ToString(&text);
                self->SetLocalDescription(std::move(offer), [weak, done, text](RTCError error) {
                    auto self = weak.lock();
                    done(error, self && error.ok() ? self->DescribedText(text) : text);
                });
            },
            [done](RTCError error) { done(error, ""); });
        self->ApplyTransceiverCodecPreferences(*pc);
        pc->CreateOffer(observer.get(), {});
    });
}

void StreamP2P::SetLocalDescription(std::unique_ptr<SessionDescriptionInterface> desc, std::function<void(RTCError)> done)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, desc = hold(std::move(desc)), done] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        if (!pc) return done(not_initialized());
        pc->SetLocalDescription(std::move(*desc), make_ref_counted<SetLocalDescriptionObserverInterfaceLambda>([weak, done](RTCError error) {
                                    if (auto self = weak.lock())
                                        if (auto pc = self->Connection()) self->AddPendingIceCandidates(*pc);
                                    done(error);
                                }));
    });
}

void StreamP2P::SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc, std::function<void(RTCError)> done,
                                     bool report_remote_codecs)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, desc = hold(std::move(desc)), done, report_remote_codecs] {
        auto self = weak.lock();
        if (!self) return done(not_initialized());
        self->ApplyRemoteDescription(std::move(*desc), done, report_remote_codecs);
    });
}

void StreamP2P::ApplyRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc, std::function<void(RTCError)> done,
                                       bool report_remote_codecs)
{
    auto pc = Connection();
    if (!pc) return done(not_initialized());
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    pc->SetRemoteDescription(
        std::move(desc), make_ref_counted<SetRemoteDescriptionObserverInterfaceLambda>([weak, done, report_remote_codecs](RTCError error) {
            auto self = weak.lock();
            auto pc = self ? self->Connection() : nullptr;
            if (error.ok() && pc) {
                if (report_remote_codecs && pc->remote_description())
                    if (const auto* video = pc->remote_description()->description().FirstOf("video")) self->UpdateCodecs(video->codecs());
                // Candidates that came before the answer go in now, in this same step.
                self->AddPendingIceCandidates(*pc);
            }
            done(error);
        }));
}

void StreamP2P::SetOfferGetAnswer(const std::string& offer_text, std::function<void(unsigned, std::string)> done)
{
    auto finish = [done](unsigned code, std::string text) {
        if (done) done(code, std::move(text));
    };
    if (offer_text.size() > kMaxSdpBytes) return finish(1, "");
    auto offer = CreateSessionDescription(SdpType::kOffer, offer_text);
    if (!offer) return finish(1, "");
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    auto applied = [weak, finish](RTCError error) {
        auto self = weak.lock();
        if (!error.ok() || !self) {
            stream_log(logging::LogLevel_WARNING, std::string("SetOfferGetAnswer SetRemoteDescription failed: ") +
                                                      (error.ok() ? not_initialized().message() : error.message()));
            return finish(1, "");
        }
        self->CreateAnswer(
            [weak, finish](std::unique_ptr<SessionDescriptionInterface> answer) {
                auto self = weak.lock();
                if (!self) return finish(1, "");
                self->ApplyLocalCodecPreferences(*answer);
                self->ApplyAudioParameters(*answer);
                auto pc = self->Connection();
                if (pc && pc->remote_description() && answer->session_version() != pc->remote_description()->session_version())
                    answer = ReplaceSessionVersion(*answer, pc->remote_description()->session_version());
                if (!answer) {
                    stream_log(logging::LogLevel_WARNING, "SetOfferGetAnswer SetLocalDescription failed: the session version could not be set");
                    return finish(1, "");
                }
                std::string text;
                answer->ToString(&text);
                self->SetLocalDescription(std::move(answer), [weak, finish, text](RTCError error) {
                    auto self = weak.lock();
                    if (!self) return finish(1, "");
                    if (!error.ok()) {
                        stream_log(logging::LogLevel_WARNING, std::string("SetOfferGetAnswer SetLocalDescription failed: ") + error.message());
                        return finish(1, "");
                    }
                    if (const auto pc = self->Connection(); pc && rejects_offered_video(*pc)) {
                        stream_log(logging::LogLevel_WARNING, "SetOfferGetAnswer: the offered video is in no codec this client decodes");
                        return finish(1, "");
                    }
                    finish(0, self->DescribedText(text));
                    self->AfterAnswerSet();
                });
            },
            [finish](RTCError) { finish(1, ""); });
    };
    params_.signaling_thread->PostTask([weak, offer = hold(std::move(offer)), applied] {
        auto self = weak.lock();
        if (!self) return applied(not_initialized());
        self->ApplyRemoteOffer(std::move(*offer), applied, true);
    });
}

void StreamP2P::ApplyRemoteOffer(std::unique_ptr<SessionDescriptionInterface> offer, std::function<void(RTCError)> done, bool may_yield)
{
    auto pc = Connection();
    if (!pc) return done(not_initialized());
    if (applying_answer_) {
        if (offers_behind_answer_.size() >= kMaxOffersBehindAnswer)
            return done(RTCError(RTCErrorType::RESOURCE_EXHAUSTED, "too many offers behind an answer"));
        std::weak_ptr<StreamP2P> weak = weak_from_this();
        offers_behind_answer_.push_back([weak, offer = hold(std::move(offer)), done, may_yield] {
            auto self = weak.lock();
            if (!self) return done(not_initialized());
            self->ApplyRemoteOffer(std::move(*offer), done, may_yield);
        });
        return;
    }
    const bool crossing = pc->signaling_state() == PeerConnectionInterface::SignalingState::kHaveLocalOffer;
    if (crossing && !params_.inbound) {
        // The viewer yields: it answers this end's offer instead.
        stream_log(logging::LogLevel_DEBUG, "StreamBase: the viewer's offer crossed ours and is left unanswered");
        return done(RTCError(RTCErrorType::INVALID_STATE, "an offer crossing ours"));
    }
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    auto apply = [weak, offer = hold(std::move(offer)), done, may_yield]() mutable {
        auto self = weak.lock();
        if (!self) return done(not_initialized());
        // A copy, for a second try should our own offer reach the connection in the meantime.
        std::string text;
        (*offer)->ToString(&text);
        self->ApplyRemoteDescription(
            std::move(*offer),
            [weak, text, done, may_yield](RTCError error) {
                auto self = weak.lock();
                auto pc = self ? self->Connection() : nullptr;
                const bool crossed = pc && self->params_.inbound &&
                                     pc->signaling_state() == PeerConnectionInterface::SignalingState::kHaveLocalOffer;
                if (error.ok() || !crossed || !may_yield) return done(error);
                self->ApplyRemoteOffer(CreateSessionDescription(SdpType::kOffer, text), done, false);
            },
            false);
    };
    if (!crossing) return apply();
    // Our offer crosses the publisher's: rolled back, so that both ends settle on the publisher's (whose end
    // leaves ours unanswered). Our answer carries what we decode all the same.
    LogStage("our offer crossed the publisher's: ours is rolled back and the publisher's answered");
    pc->SetLocalDescription(CreateSessionDescription(SdpType::kRollback, sdp::SessionDescription()),
                            make_ref_counted<SetLocalDescriptionObserverInterfaceLambda>([apply, done](RTCError error) mutable {
                                if (!error.ok()) return done(error);
                                apply();
                            }));
}

void StreamP2P::AfterAnswerSet()
{
    auto pc = Connection();
    if (!pc) return;
    if (pc->remote_description())
        if (const auto* video = pc->remote_description()->description().FirstOf("video")) UpdateCodecs(video->codecs());
    if (pc->local_description()) {
        if (const auto* video = pc->local_description()->description().FirstOf("video")) {
            const CodecSet set = codec_set_of(video->codecs());
            std::unique_lock lock(mutex_);
            local_codecs_ = set.codecs;
            local_preferred_codec_ = set.preferred;
        }
    }
    if (params_.on_remote_offer_applied) params_.on_remote_offer_applied(id_);
}

std::unique_ptr<SessionDescriptionInterface> StreamP2P::ReplaceSessionVersion(const SessionDescriptionInterface& desc,
                                                                              const std::string& session_version)
{
    std::string text;
    if (!desc.ToString(&text)) return nullptr;
    const auto origin = text.find("\r\no=");
    if (origin == std::string::npos) return nullptr;
    const auto line_start = origin + 4;
    const auto line_end = std::min(text.find_first_of("\r\n", line_start), text.size());
    const auto first = text.find(' ', line_start);
    const auto second = first < line_end ? text.find(' ', first + 1) : std::string::npos;
    if (second == std::string::npos || second >= line_end) return nullptr;
    // The version runs to the next blank; an origin line without one ends with the version, which then
    // runs to the end of that line (never into the lines after it).
    const auto third = text.find(' ', second + 1);
    const auto version_end = third < line_end ? third : line_end;
    text.replace(second + 1, version_end - (second + 1), session_version);
    return CreateSessionDescription(SdpType::kAnswer, text);
}

void StreamP2P::SetAnswerString(const std::string& answer_text, CodeDone done)
{
    auto finish = [done](unsigned code) {
        if (done) done(code, nullptr);
    };
    if (answer_text.size() > kMaxSdpBytes) return finish(1);
    auto answer = CreateSessionDescription(SdpType::kAnswer, answer_text);
    if (!answer) return finish(1);
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, answer = hold(std::move(answer)), finish] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        if (!pc) return finish(1);
        const auto* local = pc->local_description();
        // An answer to an earlier (replaced) offer, or to none, is dropped.
        if (!local || local->session_version() != (*answer)->session_version()) return finish(1);
        // Applied in this task: posted once more, it would come after an offer the peer sent after this answer,
        // which then meets the connection still waiting for the answer and is refused.
        self->applying_answer_ = true;
        self->ApplyRemoteDescription(std::move(*answer), [weak, finish](RTCError error) {
            finish(error.ok() ? 0 : 1);
            if (auto self = weak.lock()) self->AfterAnswerApplied();
        }, true);
    });
}

void StreamP2P::AfterAnswerApplied()
{
    applying_answer_ = false;
    for (const auto& offer : std::exchange(offers_behind_answer_, {})) offer();
}

void StreamP2P::AddIceCandidate(const std::string& sdp, const std::string& mid, int mline, CodeDone done)
{
    if (sdp.size() > kMaxCandidateBytes) {
        if (done) done(1, {{"message", "candidate text too long"}});
        return;
    }
    SdpParseError error;
    auto candidate = CreateIceCandidate(mid, mline, sdp, &error);
    if (!candidate) {
        if (done) done(1, {{"message", error.description}});
        return;
    }
    AddIceCandidate(std::move(candidate), std::move(done));
}

void StreamP2P::AddIceCandidate(std::unique_ptr<IceCandidateInterface> candidate, CodeDone done)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, candidate = hold(std::move(candidate)), done] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        if (!pc) {
            if (done) done(1, nullptr);
            return;
        }
        // The connection takes candidates once both descriptions are set; until then they wait here and
        // count as accepted. Queued ones go first, so a candidate never overtakes one that came before it.
        if (self->AddPendingIceCandidates(*pc)) {
            pc->AddIceCandidate(std::move(*candidate), [done](RTCError error) {
                if (!done) return;
                if (error.ok())
                    done(0, nullptr);
                else
                    done(1, {{"message", error.message()}});
            });
            return;
        }
        {
            std::unique_lock lock(self->mutex_);
            if (self->pending_candidates_.size() >= kMaxPendingCandidates) {
                lock.unlock();
                stream_log(logging::LogLevel_DEBUG, "StreamBase::AddIceCandidate: " + std::to_string(kMaxPendingCandidates) +
                                                        " candidates wait already, this one is dropped");
                if (done) done(1, {{"message", "too many candidates waiting"}});
                return;
            }
            self->pending_candidates_.push_back(std::move(*candidate));
        }
        if (done) done(0, nullptr);
    });
}

bool StreamP2P::AddPendingIceCandidates(PeerConnectionInterface& pc)
{
    if (!pc.local_description() || !pc.remote_description()) return false;
    std::vector<std::unique_ptr<IceCandidateInterface>> pending;
    {
        std::unique_lock lock(mutex_);
        pending.swap(pending_candidates_);
    }
    for (auto& c : pending) pc.AddIceCandidate(std::move(c), [](RTCError) {});
    return true;
}

void StreamP2P::GetStats(std::function<void(scoped_refptr<const RTCStatsReport>)> done)
{
    std::weak_ptr<StreamP2P> weak = weak_from_this();
    params_.signaling_thread->PostTask([weak, done] {
        auto self = weak.lock();
        auto pc = self ? self->Connection() : nullptr;
        if (!pc) {
            if (done) done(nullptr);
            return;
        }
        auto callback = make_ref_counted<RTCStatsCollectorCallbackLambda>([done](const scoped_refptr<const RTCStatsReport>& report) {
            if (done) done(report);
        });
        pc->GetStats(callback.get());
    });
}

void StreamP2P::LogStage(const std::string& text) const
{
    stream_log(logging::LogLevel_DEBUG, "Stream " + id_text_ + (params_.inbound ? " (watching): " : " (sharing): ") + text);
}

void StreamP2P::OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state)
{
    if (new_state == PeerConnectionInterface::IceGatheringState::kIceGatheringGathering)
        LogStage("candidate gathering started");
    else if (new_state == PeerConnectionInterface::IceGatheringState::kIceGatheringComplete)
        LogStage("candidate gathering complete, " + std::to_string(candidates_gathered_.load()) + " candidates");
}

void StreamP2P::OnIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state)
{
    using S = PeerConnectionInterface::IceConnectionState;
    switch (new_state) {
    case S::kIceConnectionChecking: return LogStage("ICE checks started");
    // A connection may go to completed without passing connected: both are logged as connected.
    case S::kIceConnectionConnected: return LogStage("ICE connected, the DTLS handshake follows");
    case S::kIceConnectionCompleted: return LogStage("ICE connected, its checks completed");
    case S::kIceConnectionFailed: return LogStage("ICE failed");
    case S::kIceConnectionDisconnected: return LogStage("ICE disconnected");
    default: return;
    }
}

std::string StreamP2P::DescribedText(const std::string& set_text)
{
    auto pc = Connection();
    const auto* local = pc ? pc->local_description() : nullptr;
    std::string text;
    if (!local || !local->ToString(&text)) return set_text;
    std::set<std::string> described;
    for (const auto& section : local->description().sections())
        for (const auto& value : section.Attributes("candidate")) described.insert("candidate:" + value);
    std::unique_lock lock(mutex_);
    described_candidates_ = std::move(described);
    return text;
}

void StreamP2P::OnIceCandidate(const IceCandidateInterface* candidate)
{
    if (closing_ || !candidate) return;
    std::string text;
    if (!candidate->ToString(&text)) return;
    if (candidates_gathered_.fetch_add(1) == 0) LogStage("first candidate gathered");
    {
        // The peer has it from the description already: through a slow relay each message costs.
        std::shared_lock lock(mutex_);
        if (described_candidates_.count(text)) return;
    }
    SendToPeer({"iceCandidate", {{"sdp", text}, {"mid", candidate->sdp_mid()}, {"mLine", candidate->sdp_mline_index()}}});
}

}  // namespace com::velmora::video
