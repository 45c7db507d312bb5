// Recording observers for tests of the layer and of the video layer above it: the peer-connection observer
// notes states, candidates and tracks (and can hand candidates on), and the four completion observers turn
// their results into callables.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/api/peer_connection_interface.h"

namespace webrtc::test {

class RecordingPeerObserver : public PeerConnectionObserver {
public:
    using State = PeerConnectionInterface::PeerConnectionState;
    // Each local candidate also goes to this callable (on the signalling thread).
    std::function<void(const IceCandidateInterface&)> on_candidate;

    void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(scoped_refptr<DataChannelInterface>) override {}
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState s) override;
    void OnIceCandidate(const IceCandidateInterface* candidate) override;
    void OnConnectionChange(State s) override;
    void OnTrack(scoped_refptr<RtpTransceiverInterface> transceiver) override;
    void OnRemoveTrack(scoped_refptr<RtpReceiverInterface> receiver) override;

    // Waits (at most `seconds`) until the connection state is `s`.
    bool WaitForState(State s, int seconds = 60);
    // Waits until ICE gathering is complete.
    bool WaitForGatheringComplete(int seconds = 60);
    // Waits until `count` tracks were reported.
    bool WaitForTracks(size_t count, int seconds = 60);
    std::vector<State> states() const;
    std::vector<std::string> candidates() const;
    std::vector<scoped_refptr<RtpTransceiverInterface>> tracks() const;
    // Every observer call noted, as a count (to show that none comes after Close).
    int calls() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<State> states_;
    bool gathered_ = false;
    std::vector<std::string> candidates_;
    std::vector<scoped_refptr<RtpTransceiverInterface>> tracks_;
    int calls_ = 0;
};

// The completion observers, each over one callable.
class DescriptionObserver : public CreateSessionDescriptionObserver {
public:
    DescriptionObserver(std::function<void(SessionDescriptionInterface*)> ok, std::function<void(RTCError)> fail)
        : ok_(std::move(ok)), fail_(std::move(fail)) {}
    void OnSuccess(SessionDescriptionInterface* desc) override { ok_(desc); }
    void OnFailure(RTCError e) override { fail_(e); }

private:
    std::function<void(SessionDescriptionInterface*)> ok_;
    std::function<void(RTCError)> fail_;
};

class SetLocalObserver : public SetLocalDescriptionObserverInterface {
public:
    explicit SetLocalObserver(std::function<void(RTCError)> f) : f_(std::move(f)) {}
    void OnSetLocalDescriptionComplete(RTCError e) override { f_(e); }

private:
    std::function<void(RTCError)> f_;
};

class SetRemoteObserver : public SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemoteObserver(std::function<void(RTCError)> f) : f_(std::move(f)) {}
    void OnSetRemoteDescriptionComplete(RTCError e) override { f_(e); }

private:
    std::function<void(RTCError)> f_;
};

class StatsObserver : public RTCStatsCollectorCallback {
public:
    explicit StatsObserver(std::function<void(const scoped_refptr<const RTCStatsReport>&)> f) : f_(std::move(f)) {}
    void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& r) override { f_(r); }

private:
    std::function<void(const scoped_refptr<const RTCStatsReport>&)> f_;
};

// A value one thread sets and another waits for.
template <class T>
class Waitable {
public:
    // Notifies under the lock: a waiter that sees the value may return and destroy this object (it usually
    // lives on the waiter's stack), so the setter must be done with the condition variable before the
    // waiter can get the lock back.
    void Set(T v) {
        std::lock_guard lock(m_);
        value_ = std::move(v);
        set_ = true;
        cv_.notify_all();
    }
    bool Wait(int seconds = 60) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return set_; });
    }
    T& value() { return value_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    T value_{};
    bool set_ = false;
};

}  // namespace webrtc::test
