// Paces the key-frame requests (PLI) of one received video stream. Every loss the retransmissions could not mend
// asks for one, and so do the depayloader (for each frame it drops while it waits), the decoder's errors and the
// check for pictures that stopped; each request makes the sender's next frame a key frame, many times the size
// of the others, which on a lossy path is lost more often than they are. So one request is outstanding at a
// time: the next goes no sooner than kMinKeyFrameRequestIntervalUs after it, and while no key frame has come
// since, no sooner than the key frame could have come (the round trip and the receive jitter buffer's delay).
// A request made meanwhile is kept, and sent once that time is over, unless a key frame came first (any key
// frame answers it: it refers to no picture before it). Time is given by the caller, in microseconds on one
// steady clock. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

namespace webrtc::engine {

// The least time between two requests: a few frames' time, and the round trip of a slow path.
inline constexpr int64_t kMinKeyFrameRequestIntervalUs = 300'000;
// The longest an unanswered request is waited for: the round trip comes from the peer's reports, and a stream
// must not go without asking for long.
inline constexpr int64_t kMaxKeyFrameRequestWaitUs = 2'000'000;
// Key frames that did not decode in a row after which the requests back off: the interval doubles with each
// further one, up to kMaxKeyFrameBackOffUs. A stream whose key frames keep breaking (a loss their
// retransmission did not mend) is still asked, so its picture comes back, but no longer each 300 ms.
inline constexpr int kFailedKeyFramesBeforeBackOff = 3;
inline constexpr int64_t kMaxKeyFrameBackOffUs = 4'000'000;

class KeyFrameRequestPacer {
public:
    // Answers whether a request is to be sent now (it is then the outstanding one); false keeps it for Due.
    bool Request(int64_t now_us);
    // A kept request whose time has come: true once, and it is then the outstanding one (send it now).
    bool Due(int64_t now_us);
    // A key frame arrived: it answers the outstanding request and a kept one.
    void OnKeyFrame();
    // How long after a request its key frame may come: the connection's round trip as last measured and the
    // receive jitter buffer's delay. Unanswered requests wait this long, within kMinKeyFrameRequestIntervalUs
    // and kMaxKeyFrameRequestWaitUs.
    void SetAnswerTime(int64_t us);
    // A key frame arrived and did not decode (`failed`), or a frame decoded (the count starts again).
    void OnKeyFrameDecoded(bool failed);
    // The least time between two requests now: kMinKeyFrameRequestIntervalUs, more once key frames failed.
    int64_t interval_us() const;

private:
    bool Waiting(int64_t now_us) const;  // mutex_ held
    int64_t Interval() const;            // mutex_ held
    void Sent(int64_t now_us);           // mutex_ held
    mutable std::mutex mutex_;
    bool sent_ = false;
    bool answered_ = false;
    int64_t sent_at_us_ = 0;
    bool kept_ = false;
    int64_t answer_us_ = 0;
    int failed_keys_ = 0;  // in a row
};

}  // namespace webrtc::engine
