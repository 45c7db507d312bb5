/*
 * Request and Due grant through the same Waiting check and record each grant with Sent under one
 * lock, so two threads cannot both send for the same slot.
 */
#include "webrtc/engine/key_frame_request_pacer.h"

#include <algorithm>

namespace webrtc::engine {

int64_t KeyFrameRequestPacer::Interval() const {
    // The third failure in a row gives one doubling: 600 ms, then 1.2 s, 2.4 s, and 4.8 s cut to 4
    // s. The bound of 16 keeps the shift within 64 bits however long the failures go on.
    const int doublings = std::clamp(failed_keys_ - kFailedKeyFramesBeforeBackOff + 1, 0, 16);
    return std::min(kMinKeyFrameRequestIntervalUs << doublings, kMaxKeyFrameBackOffUs);
}

bool KeyFrameRequestPacer::Waiting(int64_t now_us) const {
    if (!sent_) return false;
    const int64_t since = now_us - sent_at_us_;
    // Holds even after a key frame answered, so a back-off outlasts the arrival of key frames that
    // do not decode.
    if (since < Interval()) return true;
    return !answered_ && since < std::clamp(answer_us_, kMinKeyFrameRequestIntervalUs, kMaxKeyFrameRequestWaitUs);
}

void KeyFrameRequestPacer::Sent(int64_t now_us) {
    sent_ = true;
    answered_ = false;
    sent_at_us_ = now_us;
    kept_ = false;
}

bool KeyFrameRequestPacer::Request(int64_t now_us) {
    std::lock_guard lock(mutex_);
    if (Waiting(now_us)) {
        kept_ = true;
        return false;
    }
    Sent(now_us);
    return true;
}

bool KeyFrameRequestPacer::Due(int64_t now_us) {
    std::lock_guard lock(mutex_);
    if (!kept_ || Waiting(now_us)) return false;
    Sent(now_us);
    return true;
}

void KeyFrameRequestPacer::OnKeyFrame() {
    std::lock_guard lock(mutex_);
    // sent_at_us_ stays, so the next request is still spaced from the last one sent.
    answered_ = true;
    kept_ = false;
}

void KeyFrameRequestPacer::SetAnswerTime(int64_t us) {
    std::lock_guard lock(mutex_);
    answer_us_ = us;
}

void KeyFrameRequestPacer::OnKeyFrameDecoded(bool failed) {
    std::lock_guard lock(mutex_);
    failed_keys_ = failed ? failed_keys_ + 1 : 0;
}

int64_t KeyFrameRequestPacer::interval_us() const {
    std::lock_guard lock(mutex_);
    return Interval();
}

}  // namespace webrtc::engine
