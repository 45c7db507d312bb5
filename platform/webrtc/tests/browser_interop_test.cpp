// Interop with a browser (Debian's chromium, headless) through tests/tools/webrtc_peer/browser_peer.py, signalled
// by JSON lines: in VP8, VP9 and AV1, our layer receives its picture and Opus tone as answerer, and sends it our
// picture as offerer. The browser gathers no loopback candidates, so each test runs again in a network namespace
// of its own (tests/tools/webrtc_peer/in_own_network.sh), where the browser's interface is a veth pair.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "own_network.h"
#include "test_tools.h"
#include "webrtc/mock/aiortc_peer.h"

namespace {

using namespace webrtc;
using namespace webrtc::test;
using State = PeerConnectionInterface::PeerConnectionState;

// The layer marks no colour space on its pictures, and the browser uses BT.709 where none is said: it sends its
// canvas as full-range BT.709 planes, and reads our VP9 and AV1 pictures (whose bitstreams can say one) as
// limited-range BT.709. VP8 says none and is read as BT.601, as we write it. The colours are compared as the
// browser makes and reads them.
constexpr PlaneColour kTheirPlanes{0.2126 * 200 + 0.7152 * 40 + 0.0722 * 40, 128 + (40 - 74.0) / 1.8556, 128 + (200 - 74.0) / 1.5748};
constexpr RgbColour kOurPlanesAsBt709{1.164 * (kY - 16) + 1.793 * (kV - 128),
                                      1.164 * (kY - 16) - 0.213 * (kU - 128) - 0.533 * (kV - 128),
                                      1.164 * (kY - 16) + 2.112 * (kU - 128)};

// The parameter is the codec: "vp8", "vp9" or "av1".
class Browser : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
        if (!velmora_test::own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
    }
};

TEST_P(Browser, TheirOfferOurAnswerReceivesTheirPictureAndOpus) {
    if (velmora_test::ran_in_own_network()) return;
    const char* codec = GetParam();
    BrowserPeer peer("publisher", "offerer", codec);
    OurSide side;
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "offerer", [] {}));
    ExpectTheirMedia(side, kTheirPlanes);
}

TEST_P(Browser, OurOfferSendsOurPictureAndTheyViewIt) {
    if (velmora_test::ran_in_own_network()) return;
    const char* codec = GetParam();
    BrowserPeer peer("viewer", "answerer", codec);
    OurSide side;
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    auto t = side.us.pc->AddTransceiver(MediaType::VIDEO, init);
    ASSERT_TRUE(t.ok());
    std::string name = codec;
    for (auto& c : name) c = static_cast<char>(toupper(c));
    ASSERT_TRUE(t.value()->SetCodecPreferences({test::Codec(name)}).ok());
    auto source = make_ref_counted<PushVideoSource>();
    auto track = side.pair.factory()->CreateVideoTrack(source, "video");
    t.value()->sender()->SetTrack(track.get());
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "answerer", [] {}));
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    SendUntilViewed(*source, peer, name == "VP8" ? kFedColour : kOurPlanesAsBt709);
    auto report = peer.ReportWhen([](const nlohmann::json& r) { return r["frames"].get<int>() >= 1; }, 10);
    ASSERT_TRUE(report);
    EXPECT_GT((*report)["video_packets"].value("video/" + name, 0), 0) << report->dump();
}

INSTANTIATE_TEST_SUITE_P(Codecs, Browser, ::testing::Values("vp8", "vp9", "av1"));

}  // namespace
