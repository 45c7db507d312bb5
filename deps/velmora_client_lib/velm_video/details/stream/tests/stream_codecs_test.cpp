// The codec rewriting of a peer stream's own descriptions: the sending end's order, H.264 left out while no
// coder can serve it (with the retransmission entries that name it), the Opus settings, the session version
// of an answer, and the bookkeeping of the peer's codecs; each over a hand-written description and over the
// offers and answers captured from the layer, aiortc and a browser.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "log_lines.h"
#include "two_streams.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"

namespace {

using namespace com::velmora::video;
using stream_test::g_log;
using webrtc::SdpType;

// A hand-written offer: four video codecs with retransmission entries, and two Opus entries (one written in
// capitals) beside G.711 in the audio section.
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

// The descriptions the rewriting meets: the hand-written one and the offers and answers captured from the
// layer itself, from aiortc and from a browser (tests/fixtures/README says how each was made).
struct Shape {
    const char* name;
    const char* file;  // under tests/fixtures; null for kOffer
    SdpType type;
    // The layer's answers name only the one video codec they chose, and Opus alone in their audio section.
    bool names_h264;
    bool audio_beside_opus;
};
const Shape kShapes[] = {
    {"HandWritten", nullptr, SdpType::kOffer, true, true},
    {"LayerOffer", "layer_offer.sdp", SdpType::kOffer, true, false},
    {"LayerAnswer", "layer_answer.sdp", SdpType::kAnswer, false, false},
    {"LayerAnswerH264", "layer_answer_h264.sdp", SdpType::kAnswer, true, false},
    {"AiortcOffer", "aiortc_offer.sdp", SdpType::kOffer, true, true},
    {"AiortcAnswer", "aiortc_answer.sdp", SdpType::kAnswer, true, true},
    {"BrowserOffer", "browser_offer.sdp", SdpType::kOffer, true, true},
    {"BrowserAnswer", "browser_answer.sdp", SdpType::kAnswer, true, true},
};
// The shapes a row applies to.
std::vector<Shape> ShapesWhere(bool Shape::*flag)
{
    std::vector<Shape> with;
    for (const auto& s : kShapes)
        if (s.*flag) with.push_back(s);
    return with;
}

std::string Text(const Shape& shape)
{
    if (!shape.file) return kOffer;
    const std::string text = stream_test::Fixture(shape.file);
    EXPECT_FALSE(text.empty()) << shape.file;
    return text;
}

std::unique_ptr<webrtc::SessionDescriptionInterface> Parse(const Shape& shape, const std::string& text)
{
    auto d = webrtc::CreateSessionDescription(shape.type, text);
    EXPECT_TRUE(d) << shape.name;
    return d;
}

std::unique_ptr<webrtc::SessionDescriptionInterface> Parse(const Shape& shape)
{
    return Parse(shape, Text(shape));
}

const std::vector<webrtc::sdp::Codec>& VideoCodecs(const webrtc::SessionDescriptionInterface& d)
{
    return d.description().FirstOf("video")->codecs();
}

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
    for (const auto& c : VideoCodecs(d)) names.push_back(c.name + "/" + std::to_string(c.payload_type));
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

const char* const kVideoNames[] = {"H264", "VP8", "VP9", "AV1"};
const int32_t kVideoBits[] = {kSupportedCodecH264, kSupportedCodecVP8, kSupportedCodecVP9, kSupportedCodecAV1};

// The bit of one of the four codecs, 0 for any other entry.
int32_t BitOf(const webrtc::sdp::Codec& c)
{
    for (size_t i = 0; i < std::size(kVideoNames); ++i)
        if (c.name == kVideoNames[i]) return kVideoBits[i];
    return 0;
}

// Every retransmission or redundancy entry names a payload type the list still has: an entry left pointing
// at a removed codec would make a description the peer cannot use.
void ExpectNoDanglingApt(const std::vector<webrtc::sdp::Codec>& codecs, const std::string& where)
{
    std::set<int> types;
    for (const auto& c : codecs) types.insert(c.payload_type);
    for (const auto& c : codecs) {
        if (c.Apt() >= 0) {
            EXPECT_TRUE(types.count(c.Apt())) << where << ": " << c.name << "/" << c.payload_type << " apt=" << c.Apt();
        }
    }
}

// A stream without a peer connection (no factory): enough for the rewriting, which works on descriptions.
std::shared_ptr<StreamP2P> Stream(bool inbound, std::function<int32_t()> preferred = {})
{
    StreamP2PParams p;
    p.inbound = inbound;
    p.preferred_codec = std::move(preferred);
    return std::make_shared<StreamP2P>(nullptr, 7, std::move(p));
}

std::string ShapeName(const ::testing::TestParamInfo<Shape>& info)
{
    return info.param.name;
}

TEST(Shapes, EveryDescriptionHasAudioAndVideoAndNamesH264WhereItSaysSo)
{
    // What the tables below lean on.
    for (const auto& shape : kShapes) {
        auto d = Parse(shape);
        ASSERT_TRUE(d && d->description().FirstOf("video") && d->description().FirstOf("audio")) << shape.name;
        int32_t bits = 0;
        for (const auto& c : VideoCodecs(*d)) bits |= BitOf(c);
        EXPECT_NE(bits, 0) << shape.name;
        EXPECT_EQ((bits & kSupportedCodecH264) != 0, shape.names_h264) << shape.name;
    }
}

struct OrderCase {
    const char* name;
    bool hardware_h264;
    int32_t remote_codecs;       // 0: none recorded
    int32_t preferred_codec;     // -1: no callable
    std::vector<std::string> order;  // the four names in the order expected
};

class SendingOrder : public ::testing::TestWithParam<std::tuple<OrderCase, Shape>> {};

TEST_P(SendingOrder, PutsThePreferenceFirstThenHigherValuesThenTheValueZeroEntries)
{
    const auto& [c, shape] = GetParam();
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
    auto d = Parse(shape);
    ASSERT_TRUE(d);
    const auto before = VideoNames(*d);
    g_log.Clear();
    stream->ApplyLocalCodecPreferences(*d);
    const auto& after = VideoCodecs(*d);
    // Nothing lost or added, and every entry in its group: the groups in the case's order, value-0 entries
    // last. Entries of one group have no order among themselves.
    EXPECT_EQ(Sorted(VideoNames(*d)), Sorted(before));
    auto rank = [&](const webrtc::sdp::Codec& codec) {
        const auto at = std::find(c.order.begin(), c.order.end(), codec.name);
        return BitOf(codec) ? at - c.order.begin() : static_cast<long>(c.order.size());
    };
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_LE(rank(after[i - 1]), rank(after[i]))
            << after[i - 1].name << " before " << after[i].name << " in " << ::testing::PrintToString(VideoNames(*d));
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(g_log.Has(3, "Local preferred codec: " + after[0].name)) << ::testing::PrintToString(g_log.At(3));
    ExpectNoDanglingApt(after, shape.name);
    // The m-line follows the list.
    std::string text;
    d->ToString(&text);
    const std::string formats = " UDP/TLS/RTP/SAVPF " + std::to_string(after[0].payload_type);
    EXPECT_TRUE(text.find(formats + " ") != std::string::npos || text.find(formats + "\r\n") != std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendingOrder,
    ::testing::Combine(::testing::Values(OrderCase{"PeerHasH264AndVp8", false, 9, -1, {"H264", "VP8", "VP9", "AV1"}},
                                         OrderCase{"PreferenceMissesHardwareH264", true, 0, 8, {"H264", "VP9", "AV1", "VP8"}},
                                         OrderCase{"PreferenceVp9", false, 0, 4, {"VP9", "H264", "AV1", "VP8"}},
                                         OrderCase{"NoPreference", false, 0, -1, {"H264", "VP9", "AV1", "VP8"}}),
                       ::testing::ValuesIn(kShapes)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

class ViewingOrder : public ::testing::TestWithParam<Shape> {};

TEST_P(ViewingOrder, KeepsTheDescriptionsOrderAndStillLogsItsChoice)
{
    Availability codecs("h264_dec");
    auto stream = Stream(true, [] { return kSupportedCodecAV1; });
    auto d = Parse(GetParam());
    ASSERT_TRUE(d);
    const std::string text = Text(GetParam());
    const auto before = VideoNames(*d);
    int32_t bits = 0, first = 0;
    for (const auto& c : VideoCodecs(*d)) {
        bits |= BitOf(c);
        if (!first) first = BitOf(c);
    }
    g_log.Clear();
    stream->ApplyLocalCodecPreferences(*d);
    EXPECT_EQ(VideoNames(*d), before);
    std::string after;
    d->ToString(&after);
    EXPECT_EQ(after, text);
    EXPECT_TRUE(g_log.Has(3, std::string("Local preferred codec: ") + supported_codec_name(first)));
    EXPECT_EQ(stream->GetLocalCodecs(), bits);
    EXPECT_EQ(stream->GetLocalPreferredCodec(), first);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ViewingOrder, ::testing::ValuesIn(kShapes), ShapeName);

struct FilterCase {
    const char* name;
    const char* h264;  // the preferred H.264 coder, "" for none
    bool openh264_ready;
    bool kept;
};

class UnusableH264 : public ::testing::TestWithParam<std::tuple<FilterCase, Shape>> {};

TEST_P(UnusableH264, GoesWithTheRetransmissionEntriesThatNameIt)
{
    const auto& [c, shape] = GetParam();
    Availability codecs(c.h264, false, c.openh264_ready);
    auto original = Parse(shape);
    ASSERT_TRUE(original);
    // What stays without H.264: every other entry but those whose "apt" names an H.264 one.
    std::set<int> h264;
    for (const auto& codec : VideoCodecs(*original))
        if (codec.name == "H264") h264.insert(codec.payload_type);
    ASSERT_FALSE(h264.empty());
    std::vector<std::string> expected;
    bool other_media = false;
    for (const auto& codec : VideoCodecs(*original))
        if (c.kept || (!h264.count(codec.payload_type) && !h264.count(codec.Apt()))) {
            expected.push_back(codec.name + "/" + std::to_string(codec.payload_type));
            other_media |= BitOf(codec) != 0;
        }
    // An answer that chose H.264 alone keeps it: without it the section would have no codec to use.
    const bool sole = !c.kept && !other_media;
    if (sole) expected = VideoNames(*original);
    for (bool inbound : {false, true}) {
        auto stream = Stream(inbound);
        auto d = Parse(shape);
        g_log.Clear();
        stream->ApplyLocalCodecPreferences(*d);
        const std::string end = std::string(shape.name) + (inbound ? ", viewing end" : ", sending end");
        // The viewing end keeps the order; the sending end's is the sort's.
        if (inbound)
            EXPECT_EQ(VideoNames(*d), expected) << end;
        else
            EXPECT_EQ(Sorted(VideoNames(*d)), Sorted(expected)) << end;
        EXPECT_EQ((stream->GetLocalCodecs() & kSupportedCodecH264) != 0, c.kept || sole) << end;
        EXPECT_EQ(g_log.Has(2, "StreamP2P: H.264 has no usable coder but is the description's only video codec; it stays"), sole) << end;
        ExpectNoDanglingApt(VideoCodecs(*d), end);
        // What is set and sent is still a description the layer reads.
        std::string text;
        d->ToString(&text);
        EXPECT_TRUE(webrtc::CreateSessionDescription(shape.type, text)) << end << "\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableH264,
                         ::testing::Combine(::testing::Values(FilterCase{"NoCoder", "", false, false},
                                                              FilterCase{"FfmpegCoder", "h264_vaapi", false, true},
                                                              FilterCase{"OpenH264Loading", "openh264", false, false},
                                                              FilterCase{"OpenH264Loaded", "openh264", true, true}),
                                            ::testing::ValuesIn(ShapesWhere(&Shape::names_h264))),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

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

const std::pair<std::string, std::string> kOpusSettings[] = {
    {"stereo", "1"},          {"sprop-stereo", "1"}, {"maxplaybackrate", "48000"}, {"sprop-maxcapturerate", "48000"},
    {"maxaveragebitrate", "128000"}, {"useinbandfec", "1"}, {"ptime", "10"},       {"usedtx", "1"},
};

class OpusParameters : public ::testing::TestWithParam<Shape> {};

TEST_P(OpusParameters, OnlyOpusStaysAndTheFirstGetsTheStreamSettings)
{
    auto d = Parse(GetParam());
    ASSERT_TRUE(d);
    std::vector<webrtc::sdp::Codec> opus;
    for (const auto& c : d->description().FirstOf("audio")->codecs())
        if (c.name == "opus" || c.name == "OPUS") opus.push_back(c);
    ASSERT_FALSE(opus.empty());
    Stream(false)->ApplyAudioParameters(*d);
    const auto& codecs = d->description().FirstOf("audio")->codecs();
    ASSERT_EQ(codecs.size(), opus.size());
    for (size_t i = 0; i < opus.size(); ++i) EXPECT_EQ(codecs[i].payload_type, opus[i].payload_type);
    // The peer's own parameters stay where they are (taking the stream's value where it sets one); the
    // stream's settings follow.
    auto expected = opus[0].parameters;
    for (auto& [k, v] : expected)
        for (const auto& [sk, sv] : kOpusSettings)
            if (k == sk) v = sv;
    for (const auto& [sk, sv] : kOpusSettings)
        if (!opus[0].Param(sk)) expected.push_back({sk, sv});
    EXPECT_EQ(codecs[0].parameters, expected);
    EXPECT_EQ(codecs[0].feedback, opus[0].feedback);
    for (size_t i = 1; i < opus.size(); ++i) EXPECT_EQ(codecs[i], opus[i]);
    // The text says the same: the m-line lists the Opus entries alone, the others' lines are gone.
    std::string text, mline = "m=audio ";
    d->ToString(&text);
    const auto* audio = d->description().FirstOf("audio");
    mline += std::to_string(audio->port()) + " " + audio->protocol();
    for (const auto& c : opus) mline += " " + std::to_string(c.payload_type);
    EXPECT_NE(text.find(mline + "\r\n"), std::string::npos) << text;
    for (const char* gone : {"PCMU", "PCMA", "G722", "red/48000", "telephone-event"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    std::string fmtp = "a=fmtp:" + std::to_string(opus[0].payload_type) + " ";
    const auto at = text.find(fmtp);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.substr(at, text.find("\r\n", at) - at).find("maxaveragebitrate=128000"), std::string::npos);
    // The rewritten description is still one the layer reads.
    EXPECT_TRUE(webrtc::CreateSessionDescription(GetParam().type, text)) << text;
}

INSTANTIATE_TEST_SUITE_P(Shapes, OpusParameters, ::testing::ValuesIn(kShapes), ShapeName);

class NoOpus : public ::testing::TestWithParam<Shape> {};

TEST_P(NoOpus, ASectionWithoutOpusIsLeftAlone)
{
    // The shape with its Opus entries taken out of the audio section.
    auto model = webrtc::sdp::SessionDescription::Parse(Text(GetParam()));
    ASSERT_TRUE(model);
    std::vector<webrtc::sdp::Codec> others;
    for (const auto& c : model->FirstOf("audio")->codecs())
        if (c.name != "opus" && c.name != "OPUS") others.push_back(c);
    model->FirstOf("audio")->SetCodecs(others);
    const std::string sdp = model->ToString();
    auto d = Parse(GetParam(), sdp);
    ASSERT_TRUE(d);
    Stream(false)->ApplyAudioParameters(*d);
    std::string text;
    d->ToString(&text);
    EXPECT_EQ(text, sdp);
}

INSTANTIATE_TEST_SUITE_P(Shapes, NoOpus, ::testing::ValuesIn(ShapesWhere(&Shape::audio_beside_opus)), ShapeName);


// The origin line "o=<user> <session id> <version> ..." of `text`, without its line break.
std::string OriginOf(const std::string& text)
{
    const auto at = text.find("\no=") + 1;
    return text.substr(at, text.find_first_of("\r\n", at) - at);
}

class SessionVersion : public ::testing::TestWithParam<Shape> {};

TEST_P(SessionVersion, IsReplacedInTheOriginLineOnly)
{
    const std::string sdp = Text(GetParam());
    auto answer = Parse(GetParam(), sdp);
    ASSERT_TRUE(answer);
    auto rewritten = StreamP2P::ReplaceSessionVersion(*answer, "77");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->GetType(), SdpType::kAnswer);
    EXPECT_EQ(rewritten->session_version(), "77");
    // "o=<user> <session id> <version> IN IP4 <address>": only the third field changes.
    const std::string origin = OriginOf(sdp);
    std::istringstream fields(origin);
    std::string user, id, version;
    fields >> user >> id >> version;
    std::string text, expected = sdp;
    rewritten->ToString(&text);
    expected.replace(expected.find(origin), origin.size(), user + " " + id + " 77" + origin.substr(user.size() + id.size() + version.size() + 2));
    EXPECT_EQ(text, expected);
}

TEST_P(SessionVersion, ADescriptionWithoutAnOriginAfterALineBreakGivesNoAnswer)
{
    // Lines ending in a bare line feed: there is no CR LF "o=" to find.
    std::string sdp = Text(GetParam());
    for (size_t at; (at = sdp.find("\r\n")) != std::string::npos;) sdp.erase(at, 1);
    auto answer = Parse(GetParam(), sdp);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(StreamP2P::ReplaceSessionVersion(*answer, "77"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SessionVersion, ::testing::ValuesIn(kShapes), ShapeName);

class RemoteCodecs : public ::testing::TestWithParam<Shape> {};

TEST_P(RemoteCodecs, AreTheFourCodecsTheDescriptionNamesWithItsFirstPreferred)
{
    Availability codecs("h264_enc");
    StreamP2PParams p;
    std::vector<std::pair<int32_t, int32_t>> reported;
    p.on_remote_codecs = [&](int32_t preferred, int32_t all) { reported.push_back({preferred, all}); };
    auto stream = std::make_shared<StreamP2P>(nullptr, 1, std::move(p));
    auto d = Parse(GetParam());
    ASSERT_TRUE(d);
    int32_t bits = 0, first = 0;
    for (const auto& c : VideoCodecs(*d)) {
        bits |= BitOf(c);
        if (!first) first = BitOf(c);
    }
    stream->UpdateCodecs(VideoCodecs(*d));
    EXPECT_EQ(reported, (std::vector<std::pair<int32_t, int32_t>>{{first, bits}}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, RemoteCodecs, ::testing::ValuesIn(kShapes), ShapeName);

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
    auto offer = Parse(kShapes[0]);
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
