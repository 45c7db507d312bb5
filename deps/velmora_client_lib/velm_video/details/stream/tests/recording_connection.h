// A peer connection factory that notes the ICE servers each connection is made with, and whose connections
// pass every call on to the engine's and note the remote candidates they are given, in order; and the text a
// connection writes for each candidate of a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webrtc/api/peer_connection_interface.h"
#include "webrtc/sdp/sdp_model.h"

namespace stream_test {

// The remote candidates a connection was given, in the order given, and whether the connection had its local
// description by then.
struct GivenCandidates {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> texts;
    int before_local_description = 0;
    // The ICE servers of each connection the factory was asked for, in order.
    std::vector<webrtc::PeerConnectionInterface::IceServers> ice_servers;

    // Whether `n` came within 30 s.
    bool WaitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return texts.size() >= n; });
    }
};

// The engine's connection, passing every call on and noting the remote candidates it is given.
class RecordingConnection : public webrtc::PeerConnectionInterface {
public:
    RecordingConnection(webrtc::scoped_refptr<webrtc::PeerConnectionInterface> pc, GivenCandidates& given) : pc_(std::move(pc)), given_(given) {}

    webrtc::RTCErrorOr<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>> AddTransceiver(webrtc::MediaType type,
                                                                                              const webrtc::RtpTransceiverInit& init) override
    {
        return pc_->AddTransceiver(type, init);
    }
    std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>> GetTransceivers() const override { return pc_->GetTransceivers(); }
    std::vector<webrtc::scoped_refptr<webrtc::RtpSenderInterface>> GetSenders() const override { return pc_->GetSenders(); }
    std::vector<webrtc::scoped_refptr<webrtc::RtpReceiverInterface>> GetReceivers() const override { return pc_->GetReceivers(); }
    void CreateOffer(webrtc::CreateSessionDescriptionObserver* o, const RTCOfferAnswerOptions& options) override { pc_->CreateOffer(o, options); }
    void CreateAnswer(webrtc::CreateSessionDescriptionObserver* o, const RTCOfferAnswerOptions& options) override { pc_->CreateAnswer(o, options); }
    void SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> desc,
                             webrtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface> o) override
    {
        pc_->SetLocalDescription(std::move(desc), std::move(o));
    }
    void SetLocalDescription(webrtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface> o) override { pc_->SetLocalDescription(std::move(o)); }
    void SetRemoteDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> desc,
                              webrtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> o) override
    {
        pc_->SetRemoteDescription(std::move(desc), std::move(o));
    }
    const webrtc::SessionDescriptionInterface* local_description() const override { return pc_->local_description(); }
    const webrtc::SessionDescriptionInterface* remote_description() const override { return pc_->remote_description(); }
    void AddIceCandidate(std::unique_ptr<webrtc::IceCandidateInterface> c, std::function<void(webrtc::RTCError)> done) override
    {
        Note(c.get());
        pc_->AddIceCandidate(std::move(c), std::move(done));
    }
    bool AddIceCandidate(const webrtc::IceCandidateInterface* c) override
    {
        Note(c);
        return pc_->AddIceCandidate(c);
    }
    void RestartIce() override { pc_->RestartIce(); }
    void GetStats(webrtc::RTCStatsCollectorCallback* callback) override { pc_->GetStats(callback); }
    SignalingState signaling_state() override { return pc_->signaling_state(); }
    IceConnectionState ice_connection_state() override { return pc_->ice_connection_state(); }
    PeerConnectionState peer_connection_state() override { return pc_->peer_connection_state(); }
    IceGatheringState ice_gathering_state() override { return pc_->ice_gathering_state(); }
    void SetAudioPlayout(bool playout) override { pc_->SetAudioPlayout(playout); }
    void SetAudioRecording(bool recording) override { pc_->SetAudioRecording(recording); }
    void Close() override { pc_->Close(); }

private:
    void Note(const webrtc::IceCandidateInterface* c)
    {
        std::string text;
        if (c) c->ToString(&text);
        {
            std::lock_guard lock(given_.mutex);
            given_.texts.push_back(text);
            given_.before_local_description += pc_->local_description() == nullptr;
        }
        given_.cv.notify_all();
    }
    webrtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
    GivenCandidates& given_;
};

class RecordingFactory : public webrtc::PeerConnectionFactoryInterface {
public:
    RecordingFactory(webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, GivenCandidates& given)
        : factory_(std::move(factory)), given_(given)
    {
    }
    void SetOptions(const Options& options) override { factory_->SetOptions(options); }
    void PrepareConnections() override { factory_->PrepareConnections(); }
    webrtc::RTCErrorOr<webrtc::scoped_refptr<webrtc::PeerConnectionInterface>> CreatePeerConnectionOrError(
        const webrtc::PeerConnectionInterface::RTCConfiguration& configuration, webrtc::PeerConnectionDependencies dependencies) override
    {
        {
            std::lock_guard lock(given_.mutex);
            given_.ice_servers.push_back(configuration.servers);
        }
        auto made = factory_->CreatePeerConnectionOrError(configuration, dependencies);
        if (!made.ok()) return made;
        return webrtc::scoped_refptr<webrtc::PeerConnectionInterface>(webrtc::make_ref_counted<RecordingConnection>(made.MoveValue(), given_));
    }
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(webrtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source,
                                                                        const std::string& id) override
    {
        return factory_->CreateVideoTrack(std::move(source), id);
    }
    webrtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const webrtc::AudioOptions& options) override
    {
        return factory_->CreateAudioSource(options);
    }
    webrtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string& id, webrtc::AudioSourceInterface* source) override
    {
        return factory_->CreateAudioTrack(id, source);
    }
    const webrtc::FieldTrialsView& field_trials() const override { return factory_->field_trials(); }

private:
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
    GivenCandidates& given_;
};

// What a connection writes for each candidate given as the arguments of an "iceCandidate" message.
inline std::vector<std::string> CandidateTexts(const std::vector<nlohmann::json>& candidates)
{
    std::vector<std::string> out;
    for (const auto& args : candidates) {
        auto parsed = webrtc::CreateIceCandidate(args["mid"], args["mLine"], args["sdp"]);
        out.emplace_back();
        if (parsed) parsed->ToString(&out.back());
    }
    return out;
}

// The arguments of a candidate of our own like `like` (its section), on a port nobody answers.
inline nlohmann::json OwnCandidate(const nlohmann::json& like, int port)
{
    nlohmann::json args = like;
    args["sdp"] = "candidate:" + std::to_string(port) + " 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host";
    return args;
}

// The candidates a description carries, as the arguments of "iceCandidate" messages (their section's mid and
// index), taken out of `description`: a test hands them over apart, as a peer that sends each on its own would.
inline std::vector<nlohmann::json> TakeCandidates(std::string& description)
{
    std::vector<nlohmann::json> taken;
    auto d = webrtc::sdp::SessionDescription::Parse(description);
    if (!d) return taken;
    auto& sections = d->sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        for (const auto& value : sections[i].Attributes("candidate"))
            taken.push_back({{"sdp", "candidate:" + value}, {"mid", sections[i].mid()}, {"mLine", static_cast<int>(i)}});
        sections[i].RemoveAttributes("candidate");
    }
    description = d->ToString();
    return taken;
}

// The connection was given `first` and then `then`, in that order, and each once it had its local description.
inline void ExpectGivenInOrder(GivenCandidates& given, const std::vector<nlohmann::json>& first, const std::vector<nlohmann::json>& then)
{
    auto expected = CandidateTexts(first);
    for (const auto& text : CandidateTexts(then)) expected.push_back(text);
    std::lock_guard lock(given.mutex);
    EXPECT_EQ(given.texts, expected);
    EXPECT_EQ(given.before_local_description, 0);
}

}  // namespace stream_test
