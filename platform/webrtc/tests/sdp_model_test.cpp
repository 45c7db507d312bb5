// The SDP model: captured descriptions write back byte for byte, codec lists read and rewrite as the m-line
// and attribute lines say, and bad text or candidates give errors.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "webrtc/api/jsep.h"

namespace {

using namespace webrtc;

// Reads in binary mode, so the CR LF line ends reach the byte comparison as they stand in the
// fixture. A file that can't be opened gives an empty string, not an error, so the caller has to
// check for that.
std::string Fixture(const std::string& name) {
    std::ifstream f(std::string(VELMORA_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class CapturedSdp : public ::testing::TestWithParam<const char*> {};

TEST_P(CapturedSdp, RoundTripIsByteIdentical) {
    const std::string text = Fixture(GetParam());
    ASSERT_FALSE(text.empty()) << GetParam();
    sdp::ParseError e;
    auto d = sdp::SessionDescription::Parse(text, &e);
    ASSERT_TRUE(d) << e.line << ": " << e.description;
    EXPECT_EQ(d->ToString(), text);
    ASSERT_FALSE(d->sections().empty());
    // A media type other than audio or video may have an empty codec list, so the list is required
    // for those two alone; a mid is required of every section.
    for (const auto& s : d->sections()) {
        EXPECT_FALSE(s.mid().empty());
        if (s.type() == "video" || s.type() == "audio") {
            EXPECT_FALSE(s.codecs().empty());
        }
    }
    // Rewriting the codec list with itself changes nothing.
    for (auto& s : d->sections()) s.SetCodecs(std::vector<sdp::Codec>(s.codecs()));
    // The loop above hands each section a copy of its own codec list. The result is compared with
    // the captured text again, so even spacing or line order that SetCodecs altered would show.
    EXPECT_EQ(d->ToString(), text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CapturedSdp,
                         ::testing::Values("aiortc_offer.sdp", "aiortc_answer.sdp", "browser_offer.sdp", "browser_answer.sdp",
                                           "layer_offer.sdp", "layer_answer.sdp"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so the extension is cut at the first dot:
                             // "aiortc_offer.sdp" becomes "aiortc_offer".
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// Four tests below share this text and rely on its details: each rtx type names its partner by apt
// (97 for 96, 99 for 98), the audio section has no direction line, payload type 0 has no rtpmap,
// and two attributes are unknown to the model. Changing a line here changes what those tests
// expect.
const char kSmall[] =
    "v=0\r\n"
    "o=- 123 7 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=x-unknown-session:kept\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\n"
    "a=sendonly\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rtpmap:98 H264/90000\r\n"
    "a=fmtp:98 profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1\r\n"
    "a=rtpmap:99 rtx/90000\r\n"
    "a=fmtp:99 apt=98\r\n"
    "a=x-unknown-media\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n";

TEST(SdpModel, ReadsSessionAndSectionFields) {
    auto d = sdp::SessionDescription::Parse(kSmall);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->session_id(), "123");
    EXPECT_EQ(d->session_version(), 7u);
    // The name is the part before the colon and the value is all that follows it, spaces included.
    EXPECT_EQ(d->Attribute("group"), "BUNDLE 0 1");
    ASSERT_EQ(d->sections().size(), 2u);
    const auto& v = d->sections()[0];
    EXPECT_EQ(v.type(), "video");
    EXPECT_EQ(v.mid(), "0");
    EXPECT_EQ(v.direction(), sdp::Direction::kSendOnly);
    // Codecs are listed in the order of the m-line's payload types, so the indexes below stand for
    // 96, 97, 98 and 99.
    ASSERT_EQ(v.codecs().size(), 4u);
    EXPECT_EQ(v.codecs()[0].name, "VP8");
    EXPECT_EQ(v.codecs()[0].clock_rate, 90000);
    EXPECT_EQ(v.codecs()[0].feedback, std::vector<std::string>{"nack pli"});
    EXPECT_EQ(v.codecs()[1].Apt(), 96);
    EXPECT_EQ(v.codecs()[2].Param("packetization-mode"), "1");
    const auto& a = d->sections()[1];
    // With no direction attribute in the section, SDP's default of sendrecv applies.
    EXPECT_EQ(a.direction(), sdp::Direction::kSendRecv);
    EXPECT_EQ(a.codecs()[0].channels, 2);
    EXPECT_EQ(a.codecs()[1].name, "PCMU");  // static type without rtpmap
}

TEST(SdpModel, ReplacingTheCodecListRewritesOrderAndDropsRemovedTypes) {
    auto d = sdp::SessionDescription::Parse(kSmall);
    ASSERT_TRUE(d);
    auto& v = d->sections()[0];
    // A copy, so the elements picked for the new list don't depend on the section while SetCodecs
    // replaces its contents. Indexes 0 to 3 are payload types 96 to 99.
    auto codecs = v.codecs();
    // H.264 and its RTX first, VP8's RTX dropped.
    v.SetCodecs({codecs[2], codecs[3], codecs[0]});
    const std::string out = d->ToString();
    // The m-line follows the order of the list passed in: elements 2, 3 and 0 give 98 99 96.
    EXPECT_NE(out.find("m=video 9 UDP/TLS/RTP/SAVPF 98 99 96\r\n"), std::string::npos) << out;
    // Both lines of the dropped type have to go with it; either one left behind would describe a
    // payload type the m-line no longer offers.
    EXPECT_EQ(out.find("a=rtpmap:97"), std::string::npos);
    EXPECT_EQ(out.find("a=fmtp:97"), std::string::npos);
    // What belongs to a kept codec stays, and so do lines the model doesn't understand, in the
    // section and at session level.
    EXPECT_NE(out.find("a=rtcp-fb:96 nack pli\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=x-unknown-media\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=x-unknown-session:kept\r\n"), std::string::npos);
    // The result parses to the same list.
    auto again = sdp::SessionDescription::Parse(out);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->sections()[0].codecs().size(), 3u);
    EXPECT_EQ(again->sections()[0].codecs()[0].name, "H264");
}

TEST(SdpModel, ChangedParametersRewriteOnlyThatCodecsLines) {
    auto d = sdp::SessionDescription::Parse(kSmall);
    ASSERT_TRUE(d);
    auto& a = d->sections()[1];
    auto codecs = a.codecs();
    // A new key goes to the end and an existing one changes in place, so
    // "minptime=10;useinbandfec=1" becomes "minptime=10;useinbandfec=0;stereo=1".
    codecs[0].SetParam("stereo", "1");
    codecs[0].SetParam("useinbandfec", "0");
    // Only payload type 111 is passed on, so the static type 0 disappears from the m-line checked
    // below.
    a.SetCodecs({codecs[0]});
    d->set_session_version(8);
    const std::string out = d->ToString();
    EXPECT_NE(out.find("o=- 123 8 IN IP4 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(out.find("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=fmtp:111 minptime=10;useinbandfec=0;stereo=1\r\n"), std::string::npos) << out;
    // The video section is untouched.
    EXPECT_NE(out.find("a=fmtp:98 profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1\r\n"), std::string::npos);
}

TEST(SdpModel, DirectionChangesRoundTripThroughText) {
    auto d = sdp::SessionDescription::Parse(kSmall);
    ASSERT_TRUE(d);
    // The two sections cover different cases: the video one has a sendonly line to replace, while
    // the audio one has no direction line and needs one written.
    d->sections()[0].SetDirection(sdp::Direction::kInactive);
    d->sections()[1].SetDirection(sdp::Direction::kRecvOnly);
    auto again = sdp::SessionDescription::Parse(d->ToString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sections()[0].direction(), sdp::Direction::kInactive);
    EXPECT_EQ(again->sections()[1].direction(), sdp::Direction::kRecvOnly);
}

TEST(SdpModel, BadTextIsAnErrorWithItsLine) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"", 0},
        {"x", 1},
        {"o=- 1 1 IN IP4 0.0.0.0\r\n", 1},
        {"v=0\r\no=- 1\r\n", 2},
        {"v=0\r\nm=video\r\n", 2},
        {"v=0\r\nm=video x RTP/AVP 96\r\n", 2},
        {"v=0\r\nm=video 9 RTP/AVP 96\r\nthis is not sdp\r\n", 3},
        {"v=0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\r\n", 3},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so a line or description left by the previous case can't
        // satisfy the checks.
        sdp::ParseError e;
        EXPECT_FALSE(sdp::SessionDescription::Parse(c.text, &e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_FALSE(e.description.empty());
        // The public entry point must refuse the same text, with a null result and a reason of its
        // own.
        SdpParseError pe;
        EXPECT_EQ(CreateSessionDescription(SdpType::kOffer, c.text, &pe), nullptr);
        EXPECT_FALSE(pe.description.empty());
    }
}

TEST(SdpModel, MalformedRtpmapAndFmtpDoNotBreakTheParse) {
    // Unlike the cases above, these lines have a valid "type=value" shape and only their contents
    // are bad. The parse therefore succeeds, the text is kept verbatim, and the codec list takes
    // what it can read.
    const char text[] =
        "v=0\r\nm=video 9 RTP/AVP 96 300 abc\r\na=rtpmap:96\r\na=rtpmap:96 VP8/x/y\r\na=fmtp:96 ;;=;a\r\na=fmtp:x y\r\n";
    auto d = sdp::SessionDescription::Parse(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ToString(), text);
    ASSERT_EQ(d->sections()[0].codecs().size(), 1u);  // 300 and abc are no payload types
    EXPECT_EQ(d->sections()[0].codecs()[0].name, "VP8");
    // The first rtpmap has no value and the second has "x" for a clock rate, so the name is read
    // from the second and the rate is 0.
    EXPECT_EQ(d->sections()[0].codecs()[0].clock_rate, 0);
}

TEST(IceCandidates, ParseInAttributeFormAndHandItOutWithoutPrefix) {
    SdpParseError e;
    // Both the "a=" prefix and the trailing line end are accepted on input, and neither comes back
    // from ToString.
    auto c = CreateIceCandidate("0", 0, "a=candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host\r\n", &e);
    ASSERT_TRUE(c) << e.description;
    std::string out;
    ASSERT_TRUE(c->ToString(&out));
    EXPECT_EQ(out, "candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host");
    // The parsed field is in lower case although the text handed out above keeps "UDP" as it was
    // given.
    EXPECT_EQ(c->candidate().protocol, "udp");
    EXPECT_EQ(c->candidate().port, 40000);
    auto srflx = CreateIceCandidate("1", 1, "candidate:2 1 udp 1694498815 127.0.0.1 50000 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag ab", &e);
    ASSERT_TRUE(srflx) << e.description;
    EXPECT_EQ(srflx->candidate().type, "srflx");
    EXPECT_EQ(srflx->candidate().ufrag, "ab");
    EXPECT_EQ(srflx->sdp_mid(), "1");
}

TEST(IceCandidates, BadCandidatesAreRefusedWithAReason) {
    // Most entries spoil one field of a valid line: component 0, an unsupported transport, a
    // priority beyond 32 bits, a port above 65535, a misspelt "typ", an unknown type, or a raddr
    // without its value.
    for (const char* text : {"", "candidate:", "candidate:1 1 udp 1 127.0.0.1 1 typ", "candidate:1 0 udp 1 127.0.0.1 1 typ host",
                             "candidate:1 1 sctp 1 127.0.0.1 1 typ host", "candidate:1 1 udp 99999999999 127.0.0.1 1 typ host",
                             "candidate:1 1 udp 1 127.0.0.1 70000 typ host", "candidate:1 1 udp 1 127.0.0.1 1 type host",
                             "candidate:1 1 udp 1 127.0.0.1 1 typ bogus", "candidate:1 1 udp 1 bad/addr 1 typ host",
                             "candidate:1 1 udp 1 127.0.0.1 1 typ host raddr", "m=video 9 RTP/AVP 96"}) {
        SdpParseError e;
        EXPECT_EQ(CreateIceCandidate("0", 0, text, &e), nullptr) << text;
        EXPECT_FALSE(e.description.empty()) << text;
    }
}

}  // namespace
