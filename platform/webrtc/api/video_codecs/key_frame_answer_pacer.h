// Paces the key frames a sender makes when its receivers ask (PLI, FIR). Each request would make the next frame
// a key frame, many times the size of the others: a viewer asking fifty times a second had every frame made a
// key frame, and the encoder, keeping its rate, made every viewer's picture coarser. So a request is answered at
// once when the last key frame is at least kMinKeyFrameAnswerIntervalUs old, and otherwise by the first frame
// after that time; the requests that come meanwhile are answered by that one key frame (any key frame answers
// every request before it: it refers to no picture before it). One pacer stands for one encoder, so that a
// shared encoder answers all of its receivers together at that rate. Time is given by the caller, in
// microseconds on one steady clock. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace webrtc {

// The least time between two key frames made on request: a few frames' time, and the round trip of a slow path.
inline constexpr int64_t kMinKeyFrameAnswerIntervalUs = 300'000;

class KeyFrameAnswerPacer {
public:
    // A receiver asked for a key frame.
    void Request();
    // Whether the frame about to be encoded at `now_us` is to answer the requests so far: true once their time
    // has come (and the requests are then answered).
    bool KeyFrameNow(int64_t now_us);
    // The encoder made a key frame at `now_us` (asked for or of itself): it answers the requests so far, and the
    // next one waits for the interval from it.
    void OnKeyFrame(int64_t now_us);
    // Whether a request waits for its key frame.
    bool pending() const;

private:
    mutable std::mutex mutex_;
    bool pending_ = false;
    std::optional<int64_t> last_key_us_;
};

}  // namespace webrtc
