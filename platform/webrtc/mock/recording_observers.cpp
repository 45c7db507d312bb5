/*
 * Records peer-connection callbacks under one mutex and lets a test thread block until the record
 * fits. Callbacks that a wait depends on change the record in a short lock scope and notify after
 * it. The Wait functions test their predicate under the same mutex before sleeping, so an event
 * that came earlier counts too. The getters return copies, which stay valid while further
 * callbacks arrive.
 */
#include "webrtc/mock/recording_observers.h"

namespace webrtc::test {

void RecordingPeerObserver::OnIceGatheringChange(PeerConnectionInterface::IceGatheringState s) {
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        // Follows the latest state, so a new gathering round sets it back to false.
        gathered_ = s == PeerConnectionInterface::IceGatheringState::kIceGatheringComplete;
    }
    cv_.notify_all();
}

bool RecordingPeerObserver::WaitForGatheringComplete(int seconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return gathered_; });
}

void RecordingPeerObserver::OnIceCandidate(const IceCandidateInterface* candidate) {
    std::string text;
    candidate->ToString(&text);
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        candidates_.push_back(text);
    }
    // Runs after the lock is released: the callable may then use this observer's getters, which
    // take the same non-recursive mutex.
    if (on_candidate) on_candidate(*candidate);
}

void RecordingPeerObserver::OnConnectionChange(State s) {
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        states_.push_back(s);
    }
    cv_.notify_all();
}

void RecordingPeerObserver::OnTrack(scoped_refptr<RtpTransceiverInterface> transceiver) {
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        tracks_.push_back(transceiver);
    }
    cv_.notify_all();
}

void RecordingPeerObserver::OnRemoveTrack(scoped_refptr<RtpReceiverInterface>) {
    std::lock_guard lock(mutex_);
    ++calls_;
}

bool RecordingPeerObserver::WaitForState(State s, int seconds) {
    std::unique_lock lock(mutex_);
    // Only the last state counts; one that was already replaced when the waiter wakes is missed.
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return !states_.empty() && states_.back() == s; });
}

bool RecordingPeerObserver::WaitForTracks(size_t count, int seconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return tracks_.size() >= count; });
}

std::vector<RecordingPeerObserver::State> RecordingPeerObserver::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

std::vector<std::string> RecordingPeerObserver::candidates() const {
    std::lock_guard lock(mutex_);
    return candidates_;
}

std::vector<scoped_refptr<RtpTransceiverInterface>> RecordingPeerObserver::tracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

int RecordingPeerObserver::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace webrtc::test
