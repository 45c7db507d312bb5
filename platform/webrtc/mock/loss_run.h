// One video stream between two peers of the layer through a LossyRelay, for the tests and the benchmark of loss
// and its repair: the viewer's jitter buffers wait as the program's streams' do, a moving 640x360 picture
// goes at 30 frames a second beside an audio section on the same transport, and the video packets towards the viewer (retransmissions among them) are lost
// as a rule says. What the viewer saw comes back as figures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webrtc/api/peer_connection_interface.h"
#include "webrtc/mock/lossy_relay.h"

namespace webrtc::test {

struct LossRunOptions {
    std::string codec = "VP8";
    // A codec the sender offers before `codec` and the viewer lacks (the offer reaches it without that one), so
    // that the answer chooses the sender's second. Empty: the sender offers `codec` alone.
    std::string declined;
    std::chrono::milliseconds one_way{40};
    // Whether video packet `index` (counted from 0 over the video packets sent towards the viewer once the
    // measured part starts, retransmissions included) is lost. Empty: none is.
    std::function<bool(uint64_t index)> lost;
    // False: the descriptions both ends get name no retransmission format (RTX), as from a peer without it.
    bool retransmission = true;
    std::chrono::seconds measured{20};
};

struct LossRunFigures {
    bool connected = false;  // false: nothing was measured
    int sent = 0;            // pictures pushed in the measured part
    int shown = 0;           // pictures the viewer got in it
    double longest_stop_s = 0;  // the longest time the viewer went without a new picture in it
    int key_frames = 0;         // key frames the sender encoded in it
    int key_requests = 0;       // key-frame requests the viewer sent in it
    uint64_t lost = 0;          // video packets the relay lost
    bool rtx_negotiated = false;  // the viewer's answer accepted a retransmission format
    uint64_t retransmitted = 0;  // packets the sender sent again
    int stream_records = 0;      // the viewer's inbound and the sender's outbound stream records at the end
    double mean_target_ms = 0;   // the viewer's video delay over the frames its jitter buffer handed on in it
    double seconds = 0;          // the measured part's length
};

// The loss rule of a relay for the video sent towards one side: once the payload types are known and it is
// started, each of its packets (retransmissions among them) is lost as `lost` says. Counts the packets on the
// retransmission payload type.
class VideoLossRule {
public:
    VideoLossRule(int towards, std::function<bool(uint64_t index)> lost);
    // The rule to give the relay (it shares this one's state, and may outlive it).
    LossyRelay::Loss Rule() const;
    // The payload types of the first video section of `description` (an answer): its first codec's and the
    // retransmission format's for it. False when the section names no retransmission format.
    bool SetPayloadTypes(const std::string& description);
    void Start() { state_->losing = true; }
    void Stop() { state_->losing = false; }
    uint64_t retransmitted() const { return state_->retransmitted; }

private:
    struct State {
        int towards = 0;
        std::function<bool(uint64_t)> lost;
        std::atomic<int> media_pt{-1}, rtx_pt{-1};
        std::atomic<bool> losing{false};
        std::atomic<uint64_t> index{0}, retransmitted{0};
    };
    std::shared_ptr<State> state_;
};

// Our coders' counter `name` ("keyFramesEncoded", "keyFramesRequested") of the first record of `type` in
// `report` that has it; 0 when none has. MemberOf: any number so.
int CounterOf(const RTCStatsReport& report, const char* type, const char* name);
double MemberOf(const RTCStatsReport& report, const char* type, const char* name);

// The figures in a line, for a test's failure message.
std::string Describe(const LossRunFigures& f);

// Connects, streams for a second unmeasured (the first key frame arrives), then the measured part, and gives
// the figures. A run that did not connect within a minute has connected false.
LossRunFigures RunThroughLoss(const LossRunOptions& options);

// Loss rules: each packet with probability `fraction` (a fixed seed, so runs repeat); `length` packets in a
// row once each `every` (the first burst half an `every` after the rule's first packet), whatever the rate; and
// every packet for `length` of time once each `every` (a path that goes dark, the first time as the bursts).
std::function<bool(uint64_t)> RandomLoss(double fraction, uint32_t seed = 1);
std::function<bool(uint64_t)> BurstLoss(uint64_t length, std::chrono::milliseconds every);
std::function<bool(uint64_t)> Blackout(std::chrono::milliseconds length, std::chrono::milliseconds every);

}  // namespace webrtc::test
