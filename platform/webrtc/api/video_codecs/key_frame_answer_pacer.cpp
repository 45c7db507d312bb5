/*
 * Keeps the pending flag and the last key frame's time under one mutex, so KeyFrameNow tests and
 * clears a request in one step.
 */
#include "webrtc/api/video_codecs/key_frame_answer_pacer.h"

namespace webrtc {

void KeyFrameAnswerPacer::Request() {
    std::lock_guard lock(mutex_);
    pending_ = true;
}

bool KeyFrameAnswerPacer::KeyFrameNow(int64_t now_us) {
    std::lock_guard lock(mutex_);
    // Before the first key frame there is no time to measure from, so a request passes at once.
    if (!pending_ || (last_key_us_ && now_us - *last_key_us_ < kMinKeyFrameAnswerIntervalUs)) return false;
    pending_ = false;
    last_key_us_ = now_us;
    return true;
}

void KeyFrameAnswerPacer::OnKeyFrame(int64_t now_us) {
    std::lock_guard lock(mutex_);
    pending_ = false;
    last_key_us_ = now_us;
}

bool KeyFrameAnswerPacer::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

}  // namespace webrtc
