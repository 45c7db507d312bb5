// Bounds what one peer's retransmission requests (NACKs) make a connection send again. webrtcbin's
// retransmitter resends a packet each time a request names it, however often and however many: one viewer
// naming its last hundred packets ten times a second made the sharer send six times the stream's rate, and its
// voice and every other viewer suffered. Here a packet is resent about once per round trip (a request for it
// within half a round trip of its last resend is dropped: the resend is still on its way; a receiver asks again
// once it has waited about a round trip by its own measure, which may come out shorter than ours, and a
// retransmission refused then costs a key frame), only while it is younger than the history (an older
// one would come past any receiver's deadline), and the resent bytes stay within a share of the media bytes
// sent (with a small burst for a key frame's losses): the budget belongs to the connection, which is one
// person's, not to the streams or requests the peer can make more of. Time is given by the caller, in
// microseconds on one steady clock. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

typedef struct _GstElement GstElement;

namespace webrtc::engine {

// How long a sent packet may be asked for again: past the receive jitter buffers' delay and a slow round trip.
inline constexpr int64_t kRetransmissionHistoryUs = 1'000'000;
// The resent bytes' share of the media bytes sent.
inline constexpr double kRetransmissionShare = 0.5;
// What may be resent at once beyond the share earned so far: the losses of a key frame on a burst.
inline constexpr int64_t kRetransmissionBurstBytes = 64 * 1024;
// The round trip taken until one is measured, and the least one taken (loopback measures next to nothing).
inline constexpr int64_t kRetransmissionDefaultRoundTripUs = 50'000;
inline constexpr int64_t kRetransmissionMinRoundTripUs = 10'000;
// The packets remembered at most, whatever the rate: 1 s of a 10 Mbit/s stream in 1200-byte packets.
inline constexpr size_t kRetransmissionMaxPackets = 1024;

class RetransmissionLimiter {
public:
    // A media packet of `bytes` on `ssrc` went out: it may be asked for during the history, and it adds its
    // share to what may be resent.
    void OnMediaPacket(uint32_t ssrc, uint16_t seq, size_t bytes, int64_t now_us);
    // A request to resend packet `seq` of `ssrc`: true when it may go now (its bytes are taken from the
    // budget, and the packet is not resent again within half a round trip); false for one unknown or past the
    // history, resent within the last half round trip, or past the budget.
    bool AllowResend(uint32_t ssrc, uint16_t seq, int64_t now_us);
    // The connection's round trip as last measured (0: not known).
    void SetRoundTrip(int64_t us);
    // Requests refused so far.
    uint64_t refused() const;

private:
    struct Sent {
        size_t bytes = 0;
        int64_t sent_us = 0;
        int64_t resent_us = -1;  // the last resend, -1 before any
    };
    static uint64_t Key(uint32_t ssrc, uint16_t seq) { return uint64_t{ssrc} << 16 | seq; }
    void Expire(int64_t now_us);  // mutex_ held

    mutable std::mutex mutex_;
    std::unordered_map<uint64_t, Sent> sent_;
    // The keys of sent_ with their send times, oldest first (a sequence number that came round again is found
    // twice: only the entry of its last send removes it).
    std::deque<std::pair<uint64_t, int64_t>> order_;
    double credit_ = 0;           // bytes that may be resent now
    int64_t round_trip_us_ = kRetransmissionDefaultRoundTripUs;
    uint64_t refused_ = 0;
};

// Puts webrtcbin's retransmitter `rtx` (an "rtprtxsend") under `limiter`, which must outlive it: the media
// packets it takes in are noted, the requests that reach it that `limiter` refuses are dropped before it, and it
// keeps packets for the history's time alone.
void LimitRetransmissions(GstElement* rtx, RetransmissionLimiter* limiter);

}  // namespace webrtc::engine
