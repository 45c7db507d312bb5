// A network between two peers on loopback that delays and loses packets: a UDP relay that stands in for each
// address a peer announces. A candidate of one side, rewritten by Route before the other side gets it, names a
// socket of the relay; what arrives there goes on to the announced address after the one-way delay, sent from
// the relay's socket that stands for its sender, unless the loss rule drops it. ICE, DTLS, RTP and RTCP all take
// the relay, both ways, so a retransmission or a key-frame request is late by the same delay.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webrtc::test {

class LossyRelay {
public:
    // What the loss rule sees of a packet: its kind and, for RTP, the header fields (SRTP leaves them in the
    // clear).
    struct Packet {
        int to = 0;        // the side it goes to: 0 or 1, as Route was told of the address it is sent to
        bool rtp = false;  // RTP (not RTCP, STUN or DTLS)
        uint8_t payload_type = 0;
        uint16_t seq = 0;
        uint32_t ssrc = 0;
        size_t size = 0;
    };
    // True: the packet is lost. Called on the relay's thread, in the order packets arrive.
    using Loss = std::function<bool(const Packet&)>;

    // `one_way`: how late every packet arrives. `loss` may be empty (nothing is lost).
    LossyRelay(std::chrono::milliseconds one_way, Loss loss);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // `candidate` (with or without "candidate:") that side `from` (0 or 1) announced, with its address and port
    // replaced by the relay's socket that stands for it; "" for one the relay cannot carry (TCP, not on
    // 127.0.0.1), which the other side is not given.
    std::string Route(int from, const std::string& candidate);
    // `sdp` of side `from` with each of its a=candidate lines routed (the ones Route refuses left out).
    std::string RouteDescription(int from, const std::string& sdp);

    uint64_t forwarded() const { return forwarded_; }
    uint64_t lost() const { return lost_; }

private:
    struct Endpoint {
        int side = 0;
        sockaddr_in real{};  // the address the peer announced
        int fd = -1;         // the relay's socket standing for it
    };
    struct Held {
        std::chrono::steady_clock::time_point due;
        int from_fd;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };
    void Run();
    // The endpoint of `fd` or of the real address `a`; null when there is none. mutex_ held.
    const Endpoint* ByFd(int fd) const;
    const Endpoint* ByReal(const sockaddr_in& a) const;

    const std::chrono::milliseconds one_way_;
    const Loss loss_;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<Endpoint> endpoints_;
    std::deque<Held> held_;  // relay thread only; due times rise (one delay for all)
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> forwarded_{0}, lost_{0};
    std::thread thread_;
};

}  // namespace webrtc::test
