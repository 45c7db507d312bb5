// H.264 with a browser (Debian's chromium, headless, through tests/tools/webrtc_peer/browser_peer.py): its H.264
// profiles are Baseline and Main, ours Constrained High and, with OpenH264 encoding, Constrained Baseline, which
// is what both speak. Each test runs again in a network namespace of its own, where the browser finds an
// interface besides loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "own_network.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "webrtc/mock/aiortc_peer.h"

namespace com::velmora::video::codec {
namespace {

using State = webrtc::PeerConnectionInterface::PeerConnectionState;

// The first codec of the video section of `sdp_text`.
webrtc::sdp::Codec first_video_codec(const std::string& sdp_text)
{
    // A text that does not parse, or one without a video section or codecs, marks the test failed
    // and gives a default codec. The caller's own comparisons then fail with the SDP printed, and
    // nothing is read through a null section.
    auto d = webrtc::sdp::SessionDescription::Parse(sdp_text);
    EXPECT_TRUE(d) << sdp_text;
    const auto* video = d ? d->FirstOf("video") : nullptr;
    EXPECT_TRUE(video && !video->codecs().empty()) << sdp_text;
    return video && !video->codecs().empty() ? video->codecs()[0] : webrtc::sdp::Codec();
}

class H264WithBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the browser
        // or without namespaces reports a skip and not a failure.
        if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
        if (!velmora_test::own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
    }
    std::unique_ptr<webrtc::test::OurSide> our_side()
    {
        // The library is loaded before the factories are made, so H.264 is there to negotiate.
        // EXPECT is used because ASSERT can't return from a function that has a result.
        EXPECT_TRUE(test::load_debian_openh264());
        return std::make_unique<webrtc::test::OurSide>(create_video_encoder_factory(), create_internal_decoder_factory());
    }
};

TEST_F(H264WithBrowser, TheirOfferOurAnswerTakesTheirConstrainedBaselineAndReceivesTheirPicture)
{
    // True means that the test has been run in its own namespace already, so this outer pass has
    // nothing left to do.
    if (velmora_test::ran_in_own_network()) return;
    webrtc::test::BrowserPeer peer("publisher", "offerer", "h264");
    auto side = our_side();
    ASSERT_NO_FATAL_FAILURE(webrtc::test::Negotiate(peer, *side, "offerer", [] {}));
    std::string answer;
    // We answer here, so the answer is our local description; in the other test it is the remote
    // one.
    side->us.pc->local_description()->ToString(&answer);
    const auto chosen = first_video_codec(answer);
    EXPECT_EQ(chosen.name, "H264") << answer;
    // Read as hex bytes: 42 is profile 66 (Baseline), e0 sets the first three constraint flags,
    // which makes it Constrained Baseline, and 1f is 31, level 3.1.
    EXPECT_EQ(chosen.Param("profile-level-id"), "42e01f") << answer;
    ASSERT_TRUE(side->us.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(side->us.observer.WaitForTracks(2));
    webrtc::test::Received got;
    webrtc::test::AttachReceivers(side->us, got);
    // EXPECT, not ASSERT: a timeout must still reach the detach below, since the receivers were
    // given the local `got`.
    EXPECT_TRUE(webrtc::test::WaitUntil([&] { return got.frames() >= 30; }, std::chrono::seconds(30))) << "frames " << got.frames();
    webrtc::test::DetachReceivers(side->us, got);
}

TEST_F(H264WithBrowser, OurOfferIsAnsweredInConstrainedBaselineAndTheyViewOurPicture)
{
    if (velmora_test::ran_in_own_network()) return;
    webrtc::test::BrowserPeer peer("viewer", "answerer", "h264");
    auto side = our_side();
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(side->pair, side->us, {webrtc::test::Codec("H264", {{"packetization-mode", "1"}})}, &source));
    ASSERT_NO_FATAL_FAILURE(webrtc::test::Negotiate(peer, *side, "answerer", [] {}));
    std::string answer;
    side->us.pc->remote_description()->ToString(&answer);
    EXPECT_EQ(first_video_codec(answer).Param("profile-level-id"), "42e01f") << answer;
    ASSERT_TRUE(side->us.observer.WaitForState(State::kConnected));
    // Stays in scope to the end of the test, so the source has its feeder while we wait for the
    // browser's report.
    webrtc::test::ColourFeeder feeder(*source);
    auto report = peer.ReportWhen([](const nlohmann::json& r) { return r["frames"].get<int>() >= 30; }, 60);
    ASSERT_TRUE(report);
    EXPECT_GE((*report)["frames"].get<int>(), 30) << report->dump();
    // A report that doesn't list video/H264 counts as 0 packets and fails here, where a plain
    // lookup could not supply a default.
    EXPECT_GT((*report)["video_packets"].value("video/H264", 0), 0) << report->dump();
}

}  // namespace
}  // namespace com::velmora::video::codec
