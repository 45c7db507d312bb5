// Independent WebRTC peers for interop tests, each a child process signalled by JSON lines on its standard input
// and output: aiortc (Debian's python3-aiortc) through tests/tools/webrtc_peer/aiortc_peer.py, and a headless
// browser (Debian's chromium) through tests/tools/webrtc_peer/browser_peer.py.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "tool_server_process.h"
#include "webrtc/mock/lossy_relay.h"
#include "webrtc/mock/peer_pair.h"
#include "webrtc/sdp/sdp_model.h"

namespace webrtc::test {

// A peer program as a child with its standard input and output as pipes.
class JsonLinePeer {
public:
    explicit JsonLinePeer(std::vector<std::string> argv) : argv_(std::move(argv)) {
        auto args = velmora_test::exec_args(argv_);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        reader_ = std::thread([this] { Read(); });
    }
    JsonLinePeer(const JsonLinePeer&) = delete;
    JsonLinePeer& operator=(const JsonLinePeer&) = delete;
    ~JsonLinePeer() {
        Send({{"type", "bye"}});
        if (to_ >= 0) close(to_);
        if (pid_ > 0) velmora_test::stop_child(pid_);
        if (reader_.joinable()) reader_.join();
        if (from_ >= 0) close(from_);
    }
    void Send(const nlohmann::json& msg) {
        const std::string line = msg.dump() + "\n";
        if (to_ >= 0 && write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        }
    }
    // The next message of `type` (earlier ones of other types are kept), waiting at most `seconds`.
    std::optional<nlohmann::json> Next(const std::string& type, int seconds = 60) {
        std::unique_lock lock(m_);
        std::optional<nlohmann::json> found;
        cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (auto it = messages_.begin(); it != messages_.end(); ++it)
                if ((*it)["type"] == type) {
                    found = *it;
                    messages_.erase(it);
                    return true;
                }
            return closed_;
        });
        return found;
    }
    // Asks for reports until `done` holds for one, at most `seconds`.
    std::optional<nlohmann::json> ReportWhen(const std::function<bool(const nlohmann::json&)>& done, int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::optional<nlohmann::json> last;
        while (std::chrono::steady_clock::now() < end) {
            Send({{"type", "report"}});
            last = Next("report", 30);
            if (last && done(*last)) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    }

private:
    void Read() {
        std::string buffer;
        char chunk[4096];
        while (true) {
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                auto line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                auto msg = nlohmann::json::parse(line, nullptr, false);
                if (msg.is_discarded()) continue;
                std::lock_guard lock(m_);
                messages_.push_back(std::move(msg));
                cv_.notify_all();
            }
        }
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }

    std::vector<std::string> argv_;  // what the child's argument array points into
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<nlohmann::json> messages_;
    bool closed_ = false;
};

// The script `name` of tests/tools/webrtc_peer with the arguments every peer script takes. `codec`: the script's
// --codec; `stun`: the STUN server's URL of its ICE server list (empty: none).
inline std::vector<std::string> PeerScriptArguments(const std::string& name, const std::string& mode, const std::string& role,
                                                    const std::string& codec, const std::string& stun) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) + "/tests/tools/webrtc_peer/" + name,
                                  "--mode", mode, "--role", role, "--codec", codec, "--max-seconds", "120"};
    if (!stun.empty()) argv.insert(argv.end(), {"--stun", stun});
    return argv;
}

// aiortc_peer.py: `codec` "vp8", "h264", "vp8-then-h264" or "h264-baseline"; `more`: further arguments of the
// script.
class AiortcPeer : public JsonLinePeer {
public:
    AiortcPeer(const std::string& mode, const std::string& role, const std::string& codec = "vp8", const std::string& stun = "",
               const std::vector<std::string>& more = {})
        : JsonLinePeer(WithMore(PeerScriptArguments("aiortc_peer.py", mode, role, codec, stun), more)) {}

private:
    static std::vector<std::string> WithMore(std::vector<std::string> argv, const std::vector<std::string>& more) {
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
};

// browser_peer.py: `codec` "vp8", "vp9", "av1" or "h264", the only video codec the browser's transceivers name. Its
// candidates are on the addresses of the machine's interfaces other than loopback, so it runs in a network
// namespace of the test's own (tests/tools/webrtc_peer/in_own_network.sh).
class BrowserPeer : public JsonLinePeer {
public:
    BrowserPeer(const std::string& mode, const std::string& role, const std::string& codec)
        : JsonLinePeer(PeerScriptArguments("browser_peer.py", mode, role, codec, "")) {}
};

// `sdp_text` with `candidates` ("candidate:..." attribute texts) and the end of candidates written into each
// section: aiortc takes them in the description.
inline std::string WithCandidates(const std::vector<std::string>& candidates, const std::string& sdp_text) {
    auto d = sdp::SessionDescription::Parse(sdp_text);
    if (!d) return sdp_text;
    for (auto& s : d->sections()) {
        for (const auto& c : candidates) s.AddAttribute(c.substr(0, 9), c.substr(10));
        s.AddAttribute("end-of-candidates", "");
    }
    return d->ToString();
}

// `sdp_text` (a local description of `us`) with the candidates `us` gathered written in.
inline std::string WithCandidates(Peer& us, const std::string& sdp_text) {
    EXPECT_TRUE(us.observer.WaitForGatheringComplete());
    return WithCandidates(us.observer.candidates(), sdp_text);
}

// What our receiving end got: frames, the mean of the last picture, the audio tone.
class Received : public VideoSinkInterface<VideoFrame>, public AudioTrackSinkInterface {
public:
    void OnFrame(const VideoFrame& f) override {
        std::lock_guard lock(m_);
        ++frames_;
        means_ = MeansOf(*f.video_frame_buffer()->ToI420());
    }
    void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
        std::lock_guard lock(m_);
        const auto* s = static_cast<const int16_t*>(data);
        for (size_t i = 0; i < frames; ++i) samples_.push_back(s[i * channels]);
        total_samples_ += frames;
        if (samples_.size() > 96000) samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(samples_.size() - 96000));
    }
    int frames() {
        std::lock_guard lock(m_);
        return frames_;
    }
    PlaneMeans means() {
        std::lock_guard lock(m_);
        return means_;
    }
    // Every audio sample received (per channel).
    size_t samples() {
        std::lock_guard lock(m_);
        return total_samples_;
    }
    // The tone's frequency from the zero crossings of the last second (0 without enough audio).
    double ToneHz() {
        std::lock_guard lock(m_);
        if (samples_.size() < 48000) return 0;
        int crossings = 0;
        for (size_t i = samples_.size() - 48000 + 1; i < samples_.size(); ++i)
            if ((samples_[i - 1] < 0) != (samples_[i] < 0)) ++crossings;
        return crossings / 2.0;
    }

private:
    std::mutex m_;
    int frames_ = 0;
    PlaneMeans means_{};
    std::vector<int16_t> samples_;
    size_t total_samples_ = 0;
};

template <class F>
inline bool WaitUntil(F f, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// RGB 200, 40, 40 in limited-range BT.601, as the viewer's means should show it (within the coder's loss).
constexpr double kY = 0.257 * 200 + 0.504 * 40 + 0.098 * 40 + 16, kU = -0.148 * 200 - 0.291 * 40 + 0.439 * 40 + 128,
                 kV = 0.439 * 200 - 0.368 * 40 - 0.071 * 40 + 128;

// The publisher's colour as the planes of the picture; `ExpectPublishedMedia` compares with it.
struct PlaneColour {
    double y, u, v;
};
constexpr PlaneColour kPublishedColour{kY, kU, kV};

inline void ExpectPublishedMedia(Received& got, PlaneColour colour = kPublishedColour) {
    ASSERT_TRUE(WaitUntil([&] { return got.frames() >= 30 && got.ToneHz() > 0; })) << "frames " << got.frames();
    const auto m = got.means();
    EXPECT_NEAR(m.y, colour.y, 8);
    EXPECT_NEAR(m.u, colour.u, 8);
    EXPECT_NEAR(m.v, colour.v, 8);
    EXPECT_NEAR(got.ToneHz(), 440, 10);
}

inline void AttachReceivers(Peer& us, Received& got) {
    for (const auto& t : us.observer.tracks()) {
        auto track = t->receiver()->track();
        if (track->kind() == "video")
            static_cast<VideoTrackInterface*>(track.get())->AddOrUpdateSink(&got, VideoSinkWants());
        else
            static_cast<AudioTrackInterface*>(track.get())->AddSink(&got);
    }
}

inline void DetachReceivers(Peer& us, Received& got) {
    for (const auto& t : us.observer.tracks()) {
        auto track = t->receiver()->track();
        if (track->kind() == "video")
            static_cast<VideoTrackInterface*>(track.get())->RemoveSink(&got);
        else
            static_cast<AudioTrackInterface*>(track.get())->RemoveSink(&got);
    }
}

// Pushes the publisher's colour (RGB 200, 40, 40) into `source` at 30 frames/s, its timestamps rising, until it
// is destroyed. `moving`: the moving pattern of MakePatternFrame instead, which the encoder spends its rate on.
class ColourFeeder {
public:
    explicit ColourFeeder(PushVideoSource& source, bool moving = false) : source_(source) {
        for (int y = 0; y < 360; ++y) std::memset(picture_->MutableDataY() + y * picture_->StrideY(), static_cast<int>(std::lround(kY)), 640);
        for (int y = 0; y < 180; ++y) {
            std::memset(picture_->MutableDataU() + y * picture_->StrideU(), static_cast<int>(std::lround(kU)), 320);
            std::memset(picture_->MutableDataV() + y * picture_->StrideV(), static_cast<int>(std::lround(kV)), 320);
        }
        feeder_ = std::thread([this, moving] {
            for (uint32_t i = 0; !stop_; ++i) {
                source_.PushFrame(VideoFrame::Builder()
                                      .set_video_frame_buffer(moving ? MakePatternFrame(640, 360, static_cast<int>(i)) : picture_)
                                      .set_rtp_timestamp(i * 3000)
                                      .build());
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
    }
    ~ColourFeeder() {
        stop_ = true;
        feeder_.join();
    }
    ColourFeeder(const ColourFeeder&) = delete;
    ColourFeeder& operator=(const ColourFeeder&) = delete;

private:
    PushVideoSource& source_;
    scoped_refptr<I420Buffer> picture_ = I420Buffer::Create(640, 360);
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// A 440 Hz tone into `source` in 10 ms blocks of 48 kHz stereo, at the pace of real time, until it is destroyed.
class ToneFeeder {
public:
    explicit ToneFeeder(PushAudioSource& source) : source_(source) {
        feeder_ = std::thread([this] {
            std::vector<int16_t> block(2 * 480);
            auto next = std::chrono::steady_clock::now();
            for (uint64_t at = 0; !stop_; at += 480) {
                for (size_t i = 0; i < 480; ++i) {
                    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * double(at + i) / 48000)));
                    block[2 * i] = block[2 * i + 1] = v;
                }
                source_.OnData(block.data(), 16, 48000, 2, 480);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~ToneFeeder() {
        stop_ = true;
        feeder_.join();
    }
    ToneFeeder(const ToneFeeder&) = delete;
    ToneFeeder& operator=(const ToneFeeder&) = delete;

private:
    PushAudioSource& source_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

struct RgbColour {
    double r, g, b;
};
constexpr RgbColour kFedColour{200, 40, 40};

// The viewer's report shows at least `frames` frames, the last of the colour `seen` (the fed colour, as a viewer
// reading our planes as BT.601 sees it).
inline void ExpectColourReport(const std::optional<nlohmann::json>& report, int frames, RgbColour seen = kFedColour) {
    ASSERT_TRUE(report);
    EXPECT_GE((*report)["frames"].get<int>(), frames);
    auto rgb = (*report)["mean_rgb"];
    EXPECT_NEAR(rgb[0].get<double>(), seen.r, 12);
    EXPECT_NEAR(rgb[1].get<double>(), seen.g, 12);
    EXPECT_NEAR(rgb[2].get<double>(), seen.b, 12);
}

// Our picture of RGB 200, 40, 40 (as I420) at 30 frames a second until the viewer has seen 30.
inline void SendUntilViewed(PushVideoSource& source, JsonLinePeer& peer, RgbColour seen = kFedColour) {
    ColourFeeder feeder(source);
    ExpectColourReport(peer.ReportWhen([](const nlohmann::json& r) { return r["frames"].get<int>() >= 30; }, 90), 30, seen);
}

// Our side: one peer connection of a PeerPair's factory (the pair's second peer stays unused).
struct OurSide {
    OurSide() = default;
    // With these coder factories.
    OurSide(std::unique_ptr<VideoEncoderFactory> encoders, std::unique_ptr<VideoDecoderFactory> decoders)
        : pair(std::move(encoders), std::move(decoders)) {}
    PeerPair pair;
    Peer& us = pair.a;
    std::string WithCandidates(const std::string& sdp_text) { return test::WithCandidates(us, sdp_text); }
};

// One negotiation with the peer: we offer (they are the "answerer") or we answer their offer; `prepare` runs
// just before our description is made. With `relay`, each side's candidates name the relay (we are its side 0,
// they its side 1), so that every packet between us takes it; `answer` (when given) gets the answer's text.
inline void Negotiate(JsonLinePeer& peer, OurSide& side, const std::string& they, const std::function<void()>& prepare,
                      LossyRelay* relay = nullptr, std::string* answer_text = nullptr) {
    side.pair.RouteThrough(relay);
    const auto ours = [&](const std::string& text) {
        const std::string with = side.WithCandidates(text);
        return relay ? relay->RouteDescription(0, with) : with;
    };
    std::string answer;
    if (they == "answerer") {
        prepare();
        std::string offer;
        ASSERT_TRUE(side.pair.CreateAndSet(side.us, true, &offer));
        peer.Send({{"type", "offer"}, {"sdp", ours(offer)}});
        auto reply = peer.Next("answer");
        ASSERT_TRUE(reply);
        answer = (*reply)["sdp"];
        ASSERT_TRUE(side.pair.SetRemote(side.us, SdpType::kAnswer, answer));
    } else {
        auto offer = peer.Next("offer");
        ASSERT_TRUE(offer);
        ASSERT_TRUE(side.pair.SetRemote(side.us, SdpType::kOffer, (*offer)["sdp"]));
        prepare();
        ASSERT_TRUE(side.pair.CreateAndSet(side.us, false, &answer));
        peer.Send({{"type", "answer"}, {"sdp", ours(answer)}});
    }
    if (answer_text) *answer_text = answer;
}

// The track sent, alone, on every transceiver of its kind that their offer made.
inline void SendOnOffered(OurSide& side, MediaType kind, MediaStreamTrackInterface* track) {
    for (const auto& t : side.us.pc->GetTransceivers())
        if (t->media_type() == kind) {
            t->sender()->SetTrack(track);
            t->SetDirectionWithError(RtpTransceiverDirection::kSendOnly);
        }
}

// Once `side` is connected with the peer's two tracks: their picture of `colour` and their tone.
inline void ExpectTheirMedia(OurSide& side, PlaneColour colour = kPublishedColour) {
    ASSERT_TRUE(side.us.observer.WaitForState(PeerConnectionInterface::PeerConnectionState::kConnected));
    ASSERT_TRUE(side.us.observer.WaitForTracks(2));
    Received got;
    AttachReceivers(side.us, got);
    ExpectPublishedMedia(got, colour);
    DetachReceivers(side.us, got);
}

}  // namespace webrtc::test
