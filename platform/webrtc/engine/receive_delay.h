// The receive delay of one video stream: how long its jitter buffer waits for a packet that is late or missing
// before it gives it up. Packets that come in order are handed on at once whatever the delay, so the delay is
// what a loss, a late packet or a retransmission costs, and it follows the path:
// - the first picture waits for nothing: the buffer hands on the stream's packets from the first one
//   (kStartPackets), so the first key frame goes to the decoder as soon as it is whole;
// - then the target is the measured jitter (kJitterFactor times the buffer's mean deviation), and once a
//   packet went missing and while the buffer asks for lost packets again (NACK, answered with RTX), also the time
//   a retransmission takes (RetransmissionWaitMs): the round trip the buffer measured on them
//   (kDefaultRoundTripMs until it has), once more for a retransmission lost on the way too (on a path that loses
//   3 % of its packets, one loss in 33), and kRetransmissionMarginMs: the buffer asks again only once its wait
//   for the first answer is over (about a round trip and its jitter), and the sender answers after its own
//   work, so the second answer comes somewhat later than two round trips; within kMinTargetMs and kMaxTargetMs;
// - a loss raises the target at once, from the packet that shows the gap, before the buffer schedules its
//   wait for the missing one; the target comes down on the loop's updates, at most kStepDownMsPerSecond, and
//   the retransmission's share goes kLossMemoryMs after the last loss;
// - kMinTargetMs is what a pause in the delivery needs: a buffer that asks for lost packets again expects each
//   next packet at the stream's pace and gives it up once that time and the delay are over, so a sender whose
//   encoder runs late, or a busy host, would lose packets that only came late (and their frames, until a key
//   frame) under a delay of a few milliseconds.
// This object owns the target: the jitter buffer gets it through the apply function, and the key-frame
// requests' answer time and the statistics ask it. Inputs and time are injected (the loop thread's clock), so
// its rules are tested on a hand-moved clock. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace webrtc {
class Thread;
}

namespace webrtc::engine {

inline constexpr int kMinTargetMs = 100;
inline constexpr int kMaxTargetMs = 500;
inline constexpr int kJitterFactor = 3;
inline constexpr int kDefaultRoundTripMs = 200;
inline constexpr int kRetransmissionMarginMs = 100;
inline constexpr int kRetransmissionRoundTrips = 2;
constexpr int RetransmissionWaitMs(int round_trip_ms) { return kRetransmissionRoundTrips * round_trip_ms + kRetransmissionMarginMs; }
inline constexpr int64_t kLossMemoryMs = 30'000;
inline constexpr int kStepDownMsPerSecond = 50;
inline constexpr int64_t kUpdateIntervalMs = 250;
// Consecutive packets after which the buffer hands on a new stream's packets (webrtcbin's default waits the
// whole delay before its first).
inline constexpr unsigned kStartPackets = 1;

class ReceiveDelay : public std::enable_shared_from_this<ReceiveDelay> {
public:
    // What the delay follows, read at each update and at each loss (from the buffer's statistics in the
    // engine). May be called from any thread, never with a lock of the buffer held.
    class Inputs {
    public:
        virtual ~Inputs() = default;
        // The buffer's mean deviation of the packets' arrival against their timestamps, in µs (0: none yet).
        virtual int64_t JitterUs() = 0;
        // The round trip its retransmissions took, in µs (0: none measured yet).
        virtual int64_t RoundTripUs() = 0;
        // Whether the buffer asks for lost packets again (only while a retransmission format is negotiated).
        virtual bool Retransmission() = 0;
    };
    // Gives the jitter buffer a new target in ms; called with the delay's lock held (so that targets reach
    // the buffer in the order they were decided), never twice with the same value in a row.
    using Apply = std::function<void(int target_ms)>;

    // Applies the first target (kMinTargetMs) and starts the updates on `loop`, whose clock is the delay's time.
    static std::shared_ptr<ReceiveDelay> Start(Thread* loop, std::unique_ptr<Inputs> inputs, Apply apply);
    ~ReceiveDelay();

    // Ends the updates; nothing is applied or read from the inputs afterwards. Waits for an update or loss that
    // is running. Safe to call twice.
    void Stop();
    // A packet of the stream reached the buffer, with this RTP sequence number. One past the highest seen
    // before it is in order; a later one means packets went missing: the target takes in the retransmission
    // at once. Older ones (retransmissions, packets out of order) change nothing.
    void OnPacket(uint16_t seq);
    // A frame left the buffer: the statistics' sum of the target over emitted frames grows.
    void OnFrameEmitted();

    int target_ms() const;
    // The sum of the target (in seconds) at each emitted frame, and their count (the statistics'
    // jitterBufferTargetDelay and jitterBufferEmittedCount).
    double target_delay_sum_s() const;
    uint64_t emitted() const;

private:
    ReceiveDelay(Thread* loop, std::unique_ptr<Inputs> inputs, Apply apply);
    void Schedule();
    void Update(bool loss);  // mutex_ held
    double Wanted(int64_t now_ms);  // mutex_ held

    Thread* const loop_;
    const std::unique_ptr<Inputs> inputs_;
    const Apply apply_;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    double target_ms_ = kMinTargetMs;  // as it steps down between whole milliseconds
    int applied_ms_ = kMinTargetMs;
    int64_t updated_ms_ = 0;
    std::optional<int64_t> last_loss_ms_;
    std::optional<uint16_t> highest_seq_;
    double target_sum_s_ = 0;
    uint64_t emitted_ = 0;
};

}  // namespace webrtc::engine
