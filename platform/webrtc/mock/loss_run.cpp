/*
 * Sends video between two peers through a relay that drops chosen packets, and works out what the
 * viewer saw of it. RunThroughLoss negotiates, warms up without loss, then measures: a
 * VideoLossRule picks out the video packets by payload type and asks a loss pattern about each,
 * while a sink notes when pictures arrive. The payload types must be read from the answer before
 * loss starts. Most figures are differences between readings taken before and after the measured
 * part, so the warm-up does not count.
 */
#include "webrtc/mock/loss_run.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "webrtc/engine/receive_delay.h"
#include "webrtc/mock/frame_tools.h"
#include "webrtc/mock/lossy_relay.h"
#include "webrtc/mock/peer_pair.h"
#include "webrtc/sdp/sdp_model.h"

namespace webrtc::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::microseconds(33'333);

// `text` without its retransmission formats and the SSRC groups that pair a stream with its retransmissions.
std::string WithoutRetransmission(const std::string& text) {
    // Text that does not parse is passed on unchanged.
    auto d = sdp::SessionDescription::Parse(text);
    if (!d) return text;
    for (auto& s : d->sections()) {
        if (s.type() != "video") continue;
        std::vector<sdp::Codec> kept;
        for (const auto& c : s.codecs())
            if (!c.IsRtx()) kept.push_back(c);
        s.SetCodecs(kept);
        s.RemoveAttributes("ssrc-group");
    }
    return d->ToString();
}

// The viewer's sink: when each picture came, and which (its RTP timestamp).
class ArrivalSink : public VideoSinkInterface<VideoFrame> {
public:
    struct Arrival {
        Clock::time_point at;
        uint32_t rtp;
    };
    // Pictures arrive on a thread of the receiving side while the run polls arrivals(), hence the
    // lock and the copy returned.
    void OnFrame(const VideoFrame& frame) override {
        std::lock_guard lock(mutex_);
        arrivals_.push_back({Clock::now(), frame.rtp_timestamp()});
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

// At video's 90 kHz RTP clock 3000 ticks are one frame interval. Frame 2 gets 7000, and
// subtracting and dividing turns an arrival's timestamp back into its frame number.
uint32_t RtpOf(int frame) { return static_cast<uint32_t>(1000 + frame * 3000); }

}  // namespace

// The state is shared with the functions Rule hands out, so payload types set later, and the start
// and stop of loss, reach a rule the relay already holds.
VideoLossRule::VideoLossRule(int towards, std::function<bool(uint64_t)> lost) : state_(std::make_shared<State>()) {
    state_->towards = towards;
    state_->lost = std::move(lost);
}

LossyRelay::Loss VideoLossRule::Rule() const {
    return [s = state_](const LossyRelay::Packet& p) {
        if (!p.rtp || p.to != s->towards) return false;
        const bool rtx = p.payload_type == s->rtx_pt;
        if (!rtx && p.payload_type != s->media_pt) return false;
        if (rtx) ++s->retransmitted;
        // The index moves on only while losing, so the pattern's first call, which also starts the
        // clock of the timed patterns, is for the first video packet after the start.
        // Retransmissions share the index with media and can be lost too; they are counted above
        // even when nothing is being lost.
        return s->losing && s->lost && s->lost(s->index++);
    };
}

// Takes the first codec of the first video section in use (port 0 marks a refused one). With
// codecs 96 and 97, where 97 has apt 96, media is 96 and RTX 97. Without a matching RTX format it
// returns false, yet media_pt is set and media packets can still be lost.
bool VideoLossRule::SetPayloadTypes(const std::string& description) {
    auto d = sdp::SessionDescription::Parse(description);
    if (!d) return false;
    for (const auto& s : d->sections()) {
        if (s.type() != "video" || s.port() == 0 || s.codecs().empty()) continue;
        const int media = s.codecs()[0].payload_type;
        state_->media_pt = media;
        for (const auto& c : s.codecs())
            if (c.IsRtx() && c.Apt() == media) {
                state_->rtx_pt = c.payload_type;
                return true;
            }
        return false;
    }
    return false;
}

double MemberOf(const RTCStatsReport& report, const char* type, const char* name) {
    // Reads the first record that has the member; a missing member reads as 0, the same as a
    // counter that never moved.
    for (const RTCStats* s : report.GetStatsOfType(type))
        if (s->members().contains(name)) return s->members().value(name, 0.0);
    return 0;
}

int CounterOf(const RTCStatsReport& report, const char* type, const char* name) { return static_cast<int>(MemberOf(report, type, name)); }

std::string Describe(const LossRunFigures& f) {
    return "shown " + std::to_string(f.shown) + " of " + std::to_string(f.sent) + ", longest stop " + std::to_string(f.longest_stop_s) +
           " s, key frames " + std::to_string(f.key_frames) + ", key-frame requests " + std::to_string(f.key_requests) + ", lost " +
           std::to_string(f.lost) + ", retransmitted " + std::to_string(f.retransmitted) + (f.rtx_negotiated ? ", RTX" : ", no RTX") + ", mean delay " +
           std::to_string(f.mean_target_ms) + " ms";
}

std::function<bool(uint64_t)> RandomLoss(double fraction, uint32_t seed) {
    // Shared by all copies of the returned function, so they continue one sequence; the same seed
    // repeats the same draws.
    auto gen = std::make_shared<std::mt19937>(seed);
    return [gen, fraction](uint64_t) { return std::uniform_real_distribution<double>(0, 1)(*gen) < fraction; };
}

std::function<bool(uint64_t)> BurstLoss(uint64_t length, std::chrono::milliseconds every) {
    struct Bursts {
        std::optional<Clock::time_point> next;
        uint64_t left = 0;
    };
    auto b = std::make_shared<Bursts>();
    return [b, length, every](uint64_t) {
        const auto now = Clock::now();
        // Bursts are counted in packets but started by the clock. With every = 2 s they fall due 1
        // s, 3 s and 5 s after the first call. The next time is advanced from the planned one, not
        // from now, so late packets do not shift the schedule.
        if (!b->next) b->next = now + every / 2;
        if (b->left == 0 && now >= *b->next) {
            b->left = length;
            *b->next += every;
        }
        if (b->left == 0) return false;
        --b->left;
        return true;
    };
}

std::function<bool(uint64_t)> Blackout(std::chrono::milliseconds length, std::chrono::milliseconds every) {
    auto first = std::make_shared<std::optional<Clock::time_point>>();
    return [first, length, every](uint64_t) {
        const auto now = Clock::now();
        if (!*first) *first = now;
        // Loses by time alone, however many packets come. With length 500 ms and every 4 s,
        // packets are lost from 2 to 2.5 s and from 6 to 6.5 s after the first call. The test
        // against zero is needed because the remainder of a negative duration is negative, thus
        // below length, and would lose everything before the first blackout.
        const auto since = now - **first - every / 2;
        return since >= Clock::duration::zero() && since % every < length;
    };
}

// A setup step that fails returns the figures as they are, before connected is set, so the caller
// must look at connected first.
LossRunFigures RunThroughLoss(const LossRunOptions& options) {
    VideoLossRule loss(1, options.lost);
    // Declared before the pair, so it is destroyed after the peers that send through it.
    LossyRelay relay(options.one_way, loss.Rule());
    LossRunFigures f;
    PeerPair pair(nullptr, nullptr, std::vector<std::string>{}, PeerPair::Buffers::kProgram);
    pair.RouteThrough(&relay);
    if (!options.retransmission) pair.edit_description = WithoutRetransmission;
    scoped_refptr<PushVideoSource> source;
    std::vector<RtpCodecCapability> preferences{Codec(options.codec)};
    // The declined codec leads the sender's preferences, but the offer handed to b has been
    // through WithoutCodec, so the sender has to settle for a codec other than its first choice.
    if (!options.declined.empty()) preferences.insert(preferences.begin(), Codec(options.declined));
    if (!AddVideoSender(pair, pair.a, preferences, &source)) return f;
    // Audio beside the video, bundled on the same transport, as the program's streams have it.
    RtpTransceiverInit audio;
    audio.direction = RtpTransceiverDirection::kSendOnly;
    audio.stream_ids = {"outgoing_video"};
    auto audio_transceiver = pair.a.pc->AddTransceiver(MediaType::AUDIO, audio);
    if (!audio_transceiver.ok()) return f;
    audio_transceiver.value()->sender()->SetTrack(pair.factory()->CreateAudioTrack("audio", pair.factory()->CreateAudioSource({}).get()).get());
    std::string offer, answer;
    if (!pair.CreateAndSet(pair.a, true, &offer) ||
        !pair.SetRemote(pair.b, SdpType::kOffer, options.declined.empty() ? offer : WithoutCodec(offer, options.declined)) ||
        !pair.CreateAndSet(pair.b, false, &answer) || !pair.SetRemote(pair.a, SdpType::kAnswer, answer) || !pair.b.observer.WaitForTracks(2))
        return f;
    // The answer, not the offer, shows which codecs b accepted.
    f.rtx_negotiated = loss.SetPayloadTypes(answer);
    scoped_refptr<VideoTrackInterface> track;
    for (const auto& t : pair.b.observer.tracks())
        if (t->media_type() == MediaType::VIDEO) track = scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(t->receiver()->track().get()));
    if (!track) return f;
    ArrivalSink sink;
    track->AddOrUpdateSink(&sink, VideoSinkWants());
    // Drawn once per process and reused in turn, so drawing does not disturb the pacing of the
    // pushes.
    static const auto pictures = [] {
        std::vector<scoped_refptr<I420Buffer>> v;
        for (int i = 0; i < 30; ++i) v.push_back(MakePatternFrame(640, 360, i));
        return v;
    }();
    int next = 0;
    // One counter runs through warm-up and measured part, so each pushed picture has its own
    // timestamp even though the images repeat.
    auto push = [&] {
        source->PushFrame(VideoFrame::Builder()
                              .set_video_frame_buffer(pictures[static_cast<size_t>(next) % pictures.size()])
                              .set_rtp_timestamp(RtpOf(next))
                              .build());
        ++next;
    };
    // Unmeasured: until the first picture comes (at most a minute), and a second more.
    auto start = Clock::now();
    while (sink.arrivals().empty() && Clock::now() - start < std::chrono::minutes(1)) {
        // Sleeping until a time reckoned from the start, rather than for an interval, keeps the
        // time a push takes from adding up.
        std::this_thread::sleep_until(start + next * kFrameInterval);
        push();
    }
    if (sink.arrivals().empty()) {
        track->RemoveSink(&sink);
        return f;
    }
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_until(start + next * kFrameInterval);
        push();
    }
    f.connected = true;
    // Read before loss starts, so the key frame that opened the stream is not in the figures.
    const auto before_a = pair.Stats(pair.a), before_b = pair.Stats(pair.b);
    const uint64_t retransmitted_before = loss.retransmitted();
    const int first_measured = next;
    loss.Start();
    const auto measured_start = Clock::now();
    // Whole intervals only: 10 s gives 300 frames.
    const int frames = static_cast<int>(options.measured / kFrameInterval);
    std::vector<Clock::time_point> pushed;  // of the measured part's pictures
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(measured_start + i * kFrameInterval);
        pushed.push_back(Clock::now());
        push();
    }
    f.sent = frames;
    // What was sent last has time to arrive: the delay, the jitter buffer and a key frame's round trip.
    std::this_thread::sleep_until(measured_start + frames * kFrameInterval + 2 * options.one_way +
                                  std::chrono::milliseconds(engine::kMaxTargetMs + 100));
    // Loss goes on through the wait above, so the last pictures and their retransmissions face it
    // as well.
    loss.Stop();
    // The sink is a local, so it must be detached before it goes out of scope.
    track->RemoveSink(&sink);
    const auto after_a = pair.Stats(pair.a), after_b = pair.Stats(pair.b);
    // The pictures of the measured part that were shown, and the longest time without one: from the last shown
    // before it on, and to when its last picture would have come (as late after its push as the quickest was).
    const auto arrivals = sink.arrivals();
    std::optional<Clock::time_point> last;
    std::optional<Clock::duration> quickest;
    double longest = 0;
    for (const auto& a : arrivals) {
        if (a.rtp >= RtpOf(first_measured) && a.rtp < RtpOf(next)) {
            ++f.shown;
            if (last) longest = std::max(longest, std::chrono::duration<double>(a.at - *last).count());
            // With first_measured 40, whose timestamp is 121000, an arrival stamped 127000 is
            // entry 2 of pushed.
            const auto latency = a.at - pushed[(a.rtp - RtpOf(first_measured)) / 3000];
            quickest = quickest ? std::min(*quickest, latency) : latency;
        }
        if (a.rtp < RtpOf(next)) last = a.at;
    }
    // Counts a stop that lasts to the end. If the last picture was pushed at 10 s, the quickest
    // took 50 ms and the last one shown came at 8 s, the stop is 2.05 s.
    if (last && quickest) longest = std::max(longest, std::chrono::duration<double>(pushed.back() + *quickest - *last).count());
    f.longest_stop_s = longest;
    f.key_frames = CounterOf(*after_a, "outbound-rtp", "keyFramesEncoded") - CounterOf(*before_a, "outbound-rtp", "keyFramesEncoded");
    f.key_requests = CounterOf(*after_b, "inbound-rtp", "keyFramesRequested") - CounterOf(*before_b, "inbound-rtp", "keyFramesRequested");
    const double emitted = MemberOf(*after_b, "inbound-rtp", "jitterBufferEmittedCount") - MemberOf(*before_b, "inbound-rtp", "jitterBufferEmittedCount");
    // The target delay is a running sum in seconds over emitted frames, so the mean is its growth
    // over the count's growth: 30 s more over 300 frames is 100 ms. With none emitted there is
    // nothing to divide by.
    if (emitted > 0)
        f.mean_target_ms = 1000 * (MemberOf(*after_b, "inbound-rtp", "jitterBufferTargetDelay") -
                                   MemberOf(*before_b, "inbound-rtp", "jitterBufferTargetDelay")) / emitted;
    for (const auto& [report, type] : {std::pair{after_b, "inbound-rtp"}, std::pair{after_a, "outbound-rtp"}})
        for (const RTCStats* s : report->GetStatsOfType(type)) f.stream_records += s->members().contains("ssrc");
    f.lost = relay.lost();
    // Retransmissions are counted during the warm-up too, so the earlier count is taken off; the
    // rule loses packets only while losing, so the relay's count needs no such step.
    f.retransmitted = loss.retransmitted() - retransmitted_before;
    f.seconds = std::chrono::duration<double>(frames * kFrameInterval).count();
    return f;
}

}  // namespace webrtc::test
