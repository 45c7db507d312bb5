// The codec rewriting of a peer stream's own descriptions: the sending end's order, H.264 left out while no
// coder can serve it (with the retransmission entries that name it), the Opus settings, the session version
// of an answer, and the bookkeeping of the peer's codecs.
#include <gtest/gtest.h>

#include "log_lines.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"

namespace {

using namespace com::velmora::video;
using stream_test::g_log;
using webrtc::SdpType;

// An offer as the layer's viewers and aiortc write them: four video codecs with retransmission entries, and
// Opus beside G.711 in the audio section.
const char kOffer[] =
    "v=0\r\n"
    "o=- 4007411874 4007411874 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 97 98 99 100 101 102 45\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:97 VP8/90000\r\n"
    "a=rtcp-fb:97 nack pli\r\n"
    "a=rtpmap:98 rtx/90000\r\n"
    "a=fmtp:98 apt=97\r\n"
    "a=rtpmap:99 H264/90000\r\n"
    "a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:100 rtx/90000\r\n"
    "a=fmtp:100 apt=99\r\n"
    "a=rtpmap:101 VP9/90000\r\n"
    "a=fmtp:101 profile-id=0\r\n"
    "a=rtpmap:102 rtx/90000\r\n"
    "a=fmtp:102 apt=101\r\n"
    "a=rtpmap:45 AV1/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 96 0 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:96 opus/48000/2\r\n"
    "a=fmtp:96 minptime=10;useinbandfec=0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\n";

std::shared_ptr<codec::CoderInfo> Coder(const std::string& name, bool hardware)
{
    // Any non-null hardware configuration marks a hardware coder; it is never read through.
    static const int kHw = 0;
    return std::make_shared<codec::CoderInfo>(name, name, true, hardware ? reinterpret_cast<const AVCodecHWConfig*>(&kHw) : nullptr,
                                              0, std::vector<int>{}, nlohmann::json::object(), nlohmann::json::object(),
                                              nlohmann::json::object(), std::vector<std::string>{});
}

// Codec answers for one test: H.264 served by `h264` (none when empty), the other three by software
// coders; `hardware_h264` makes H.264's a hardware one.
struct Availability {
    Availability(const std::string& h264, bool hardware_h264 = false, bool openh264_ready = false)
    {
        set_codec_availability({[=](int id, bool) -> std::shared_ptr<codec::CoderInfo> {
                                    if (id == codec::kCodecIdH264) return h264.empty() ? nullptr : Coder(h264, hardware_h264);
                                    return Coder("software", false);
                                },
                                [=] { return openh264_ready; }});
    }
    ~Availability() { set_codec_availability({}); }
};

std::vector<std::string> VideoNames(const webrtc::SessionDescriptionInterface& d)
{
    std::vector<std::string> names;
    for (const auto& c : d.description().FirstOf("video")->codecs()) names.push_back(c.name + "/" + std::to_string(c.payload_type));
    return names;
}

// A stream without a peer connection (no factory): enough for the rewriting, which works on descriptions.
std::shared_ptr<StreamP2P> Stream(bool inbound, std::function<int32_t()> preferred = {})
{
    StreamP2PParams p;
    p.inbound = inbound;
    p.preferred_codec = std::move(preferred);
    return std::make_shared<StreamP2P>(nullptr, 7, std::move(p));
}

std::unique_ptr<webrtc::SessionDescriptionInterface> Offer()
{
    auto d = webrtc::CreateSessionDescription(SdpType::kOffer, kOffer);
    EXPECT_TRUE(d);
    return d;
}

struct OrderCase {
    const char* name;
    bool hardware_h264;
    int32_t remote_codecs;      // 0: none recorded
    int32_t preferred_codec;    // -1: no callable
    std::vector<std::string> order;
    const char* log_name;
};

class SendingOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SendingOrder, PutsThePreferenceFirstThenHigherValuesThenTheValueZeroEntries)
{
    const auto& c = GetParam();
    Availability codecs("h264_enc", c.hardware_h264);
    auto stream = Stream(false, c.preferred_codec < 0 ? std::function<int32_t()>{} : [v = c.preferred_codec] { return v; });
    if (c.remote_codecs) {
        // The peer's codecs as a remote description gives them.
        std::vector<webrtc::sdp::Codec> remote;
        for (auto [name, bit] : {std::pair{"H264", 8}, {"VP8", 1}, {"VP9", 4}, {"AV1", 2}})
            if (c.remote_codecs & bit) remote.push_back({.payload_type = 100 + bit, .name = name, .clock_rate = 90000});
        stream->UpdateCodecs(remote);
        ASSERT_EQ(stream->GetRemoteCodecs(), c.remote_codecs);
    }
    auto offer = Offer();
    g_log.Clear();
    stream->ApplyLocalCodecPreferences(*offer);
    auto names = VideoNames(*offer);
    // Entries of equal value (the retransmission ones) have no order among themselves.
    std::sort(names.begin() + 4, names.end());
    EXPECT_EQ(names, c.order);
    EXPECT_TRUE(g_log.Has(3, std::string("Local preferred codec: ") + c.log_name));
    // The m-line follows the list.
    std::string text;
    offer->ToString(&text);
    EXPECT_NE(text.find("m=video 9 UDP/TLS/RTP/SAVPF " + std::string(c.order[0]).substr(c.order[0].find('/') + 1)), std::string::npos) << text;
}

const std::vector<std::string> kRtx = {"rtx/100", "rtx/102", "rtx/98"};
auto Order(std::vector<std::string> head)
{
    head.insert(head.end(), kRtx.begin(), kRtx.end());
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendingOrder,
    ::testing::Values(
        OrderCase{"PeerHasH264AndVp8", false, 9, -1, Order({"H264/99", "VP8/97", "VP9/101", "AV1/45"}), "H264"},
        OrderCase{"PreferenceMissesHardwareH264", true, 0, 8, Order({"H264/99", "VP9/101", "AV1/45", "VP8/97"}), "H264"},
        OrderCase{"PreferenceVp9", false, 0, 4, Order({"VP9/101", "H264/99", "AV1/45", "VP8/97"}), "VP9"},
        OrderCase{"NoPreference", false, 0, -1, Order({"H264/99", "VP9/101", "AV1/45", "VP8/97"}), "H264"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewingOrder, KeepsTheOffersOrderAndStillLogsItsChoice)
{
    Availability codecs("h264_dec");
    auto stream = Stream(true, [] { return kSupportedCodecAV1; });
    auto offer = Offer();
    g_log.Clear();
    stream->ApplyLocalCodecPreferences(*offer);
    EXPECT_EQ(VideoNames(*offer),
              (std::vector<std::string>{"VP8/97", "rtx/98", "H264/99", "rtx/100", "VP9/101", "rtx/102", "AV1/45"}));
    EXPECT_TRUE(g_log.Has(3, "Local preferred codec: VP8"));
    EXPECT_EQ(stream->GetLocalCodecs(), 1 | 8 | 4 | 2);
    EXPECT_EQ(stream->GetLocalPreferredCodec(), kSupportedCodecVP8);
}

struct FilterCase {
    const char* name;
    const char* h264;  // the preferred H.264 coder, "" for none
    bool openh264_ready;
    bool kept;
};

class UnusableH264 : public ::testing::TestWithParam<FilterCase> {};

TEST_P(UnusableH264, GoesWithTheRetransmissionEntryThatNamesIt)
{
    const auto& c = GetParam();
    Availability codecs(c.h264, false, c.openh264_ready);
    for (bool inbound : {false, true}) {
        auto stream = Stream(inbound);
        auto offer = Offer();
        stream->ApplyLocalCodecPreferences(*offer);
        auto names = VideoNames(*offer);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"AV1/45", "VP8/97", "VP9/101", "rtx/102", "rtx/98"};
        if (c.kept) expected = {"AV1/45", "H264/99", "VP8/97", "VP9/101", "rtx/100", "rtx/102", "rtx/98"};
        EXPECT_EQ(names, expected) << (inbound ? "viewing end" : "sending end");
        EXPECT_EQ((stream->GetLocalCodecs() & kSupportedCodecH264) != 0, c.kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableH264,
                         ::testing::Values(FilterCase{"NoCoder", "", false, false},
                                           FilterCase{"FfmpegCoder", "h264_vaapi", false, true},
                                           FilterCase{"OpenH264Loading", "openh264", false, false},
                                           FilterCase{"OpenH264Loaded", "openh264", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnusableH264, AskesTheEncoderWhenSendingAndTheDecoderWhenViewing)
{
    std::vector<bool> asked;
    set_codec_availability({[&](int id, bool is_encoder) -> std::shared_ptr<codec::CoderInfo> {
                                if (id == codec::kCodecIdH264) asked.push_back(is_encoder);
                                return nullptr;
                            },
                            [] { return false; }});
    EXPECT_FALSE(h264_usable(false));
    EXPECT_FALSE(h264_usable(true));
    set_codec_availability({});
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

TEST(OpusParameters, OnlyOpusStaysAndTheFirstGetsTheStreamSettings)
{
    auto stream = Stream(false);
    auto offer = Offer();
    stream->ApplyAudioParameters(*offer);
    const auto& codecs = offer->description().FirstOf("audio")->codecs();
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0].payload_type, 96);
    EXPECT_EQ(codecs[1].payload_type, 111);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"minptime", "10"},       {"useinbandfec", "1"},   {"stereo", "1"},
        {"sprop-stereo", "1"},    {"maxplaybackrate", "48000"}, {"sprop-maxcapturerate", "48000"},
        {"maxaveragebitrate", "128000"}, {"ptime", "10"},   {"usedtx", "1"},
    };
    EXPECT_EQ(codecs[0].parameters, expected);
    EXPECT_TRUE(codecs[1].parameters.empty());
    std::string text;
    offer->ToString(&text);
    EXPECT_NE(text.find("m=audio 9 UDP/TLS/RTP/SAVPF 96 111\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("PCMU"), std::string::npos);
}

TEST(OpusParameters, ASectionWithoutOpusIsLeftAlone)
{
    std::string sdp = kOffer;
    sdp = sdp.substr(0, sdp.find("a=rtpmap:96 opus")) + "a=rtpmap:0 PCMU/8000\r\n";
    sdp.replace(sdp.find("96 0 111"), 8, "0");
    auto d = webrtc::CreateSessionDescription(SdpType::kOffer, sdp);
    ASSERT_TRUE(d);
    Stream(false)->ApplyAudioParameters(*d);
    std::string text;
    d->ToString(&text);
    EXPECT_EQ(text, sdp);
}

TEST(SessionVersion, IsReplacedInTheOriginLineOnly)
{
    auto answer = webrtc::CreateSessionDescription(SdpType::kAnswer, kOffer);
    ASSERT_TRUE(answer);
    auto rewritten = StreamP2P::ReplaceSessionVersion(*answer, "77");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->GetType(), SdpType::kAnswer);
    EXPECT_EQ(rewritten->session_version(), "77");
    std::string text, expected = kOffer;
    rewritten->ToString(&text);
    expected.replace(expected.find("o=- 4007411874 4007411874 "), 26, "o=- 4007411874 77 ");
    EXPECT_EQ(text, expected);
}

TEST(SessionVersion, ADescriptionWithoutAnOriginAfterALineBreakGivesNoAnswer)
{
    // Lines ending in a bare line feed: there is no CR LF "o=" to find.
    std::string sdp = kOffer;
    for (size_t at; (at = sdp.find("\r\n")) != std::string::npos;) sdp.erase(at, 1);
    auto answer = webrtc::CreateSessionDescription(SdpType::kAnswer, sdp);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(StreamP2P::ReplaceSessionVersion(*answer, "77"));
}

TEST(RemoteCodecs, ReportOnlyChangesButEveryRecordEndsTheNegotiation)
{
    StreamP2PParams p;
    std::vector<std::pair<int32_t, int32_t>> reported;
    p.on_remote_codecs = [&](int32_t preferred, int32_t all) { reported.push_back({preferred, all}); };
    Availability codecs("h264_enc");
    auto stream = std::make_shared<StreamP2P>(nullptr, 1, std::move(p));
    const std::vector<webrtc::sdp::Codec> list = {{.payload_type = 98, .name = "rtx"}, {.payload_type = 97, .name = "VP9"},
                                                  {.payload_type = 99, .name = "H264"}};
    EXPECT_TRUE(stream->IsCodecNegotiationPending());
    stream->UpdateCodecs(list);
    EXPECT_TRUE(stream->IsCodecNegotiationPending()) << "no local codecs yet";
    auto offer = Offer();
    stream->ApplyLocalCodecPreferences(*offer);
    EXPECT_FALSE(stream->IsCodecNegotiationPending());
    stream->UpdateCodecs(list);
    EXPECT_EQ(reported, (std::vector<std::pair<int32_t, int32_t>>{{kSupportedCodecVP9, 4 | 8}}));
    EXPECT_EQ(stream->GetRemotePreferredCodec(), kSupportedCodecVP9);
    stream->ResetCodecs();
    EXPECT_TRUE(stream->IsCodecNegotiationPending());
    EXPECT_EQ(stream->GetRemoteCodecs(), 0);
}

TEST(StreamJson, NamesTheConnectionAndItsPeer)
{
    StreamP2PParams p;
    p.stream_identifier = PeerIdentifierServer{{5, "s-1"}, 9};
    auto stream = std::make_shared<StreamP2P>(nullptr, 42, std::move(p));
    const auto j = stream->ToJson();
    EXPECT_EQ(j["id"], "42");
    EXPECT_EQ(j["idData"], (nlohmann::json{{"scHandlerId", 5}, {"serverSessionId", "s-1"}, {"clientId", 9}}));
}

TEST(RefusedConnection, IsLoggedAndReportedAsFailed)
{
    StreamP2PParams p;
    std::vector<StreamP2P::State> states;
    p.on_connection_state = [&](uint64_t id, StreamP2P::State s) {
        EXPECT_EQ(id, 3u);
        states.push_back(s);
    };
    g_log.Clear();
    auto stream = std::make_shared<StreamP2P>(nullptr, 3, std::move(p));
    EXPECT_EQ(states, std::vector<StreamP2P::State>{StreamP2P::State::kFailed});
    EXPECT_TRUE(g_log.Has(2, "StreamP2P: the peer connection was refused: no factory"));
}

}  // namespace
