/*
 * Checks the video encoder factories: the formats they list, how a requested format is matched to
 * a listed one, which requests yield an encoder, and which scalability modes are accepted. The
 * expected list kSendable is the common reference, and the tests also pick their requests from it
 * by index. Two ways of creating are compared: create_video_encoder_factory first checks a request
 * against its list, while InternalVelmoraEncoderFactory takes the closest listed entry. H.264
 * yields no encoder from either here, because no coder is chosen and the OpenH264 library is
 * absent.
 */
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"

#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"

namespace com::velmora::video::codec {
namespace {

using webrtc::SdpVideoFormat;

// A null mode leaves packetization-mode out of the map altogether, which does not compare equal to
// a format that states mode 0.
SdpVideoFormat h264(const std::string& profile_level_id, const char* mode)
{
    webrtc::CodecParameterMap p{{"profile-level-id", profile_level_id}, {"level-asymmetry-allowed", "1"}};
    if (mode) p["packetization-mode"] = mode;
    return SdpVideoFormat("H264", p);
}

// The order is part of the contract, and the tests below address entries by position: 1 to 6 are
// H.264, 7 is AV1 and 8 is VP9. Inserting an entry shifts these indices in the case tables.
const std::vector<SdpVideoFormat> kSendable = {
    SdpVideoFormat("VP8"),
    h264("640c1f", "1"),
    h264("640c1f", "0"),
    h264("640c29", "1"),
    h264("640c29", "0"),
    h264("42e01f", "1"),  // Constrained Baseline while OpenH264 encodes (the codec manager names no coder)
    h264("42e01f", "0"),
    SdpVideoFormat("AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}}),
    SdpVideoFormat("VP9", {{"profile-id", "0"}}),
};

TEST(EncoderFactoryFormats, EveryFactoryListsTheNineSendableFormatsInOrder)
{
    InternalVelmoraEncoderFactory internal;
    auto p2p = create_video_encoder_factory();
    // Both callbacks do nothing, as the shared factory is asked for its formats and for nothing
    // else.
    auto shared = create_shared_encoder_factory([](auto) {}, [](auto) {});
    EXPECT_EQ(internal.GetSupportedFormats(), kSendable);
    EXPECT_EQ(p2p->GetSupportedFormats(), kSendable);
    EXPECT_EQ(p2p->GetImplementations(), kSendable);
    EXPECT_EQ(shared->GetSupportedFormats(), kSendable);
}

// What the H.264 encoder is made with: the loose match of the request, then its packetization mode.
TEST(EncoderFactoryMatching, H264RequestsMatchTheEarliestBestEntryAndItsPacketizationMode)
{
    using Mode = webrtc::H264PacketizationMode;
    struct Case {
        SdpVideoFormat request;
        size_t entry;  // index into kSendable
        Mode mode;
    } cases[] = {
        {h264("640c34", "1"), 1, Mode::NonInterleaved},  // another level: 3.1 and 4.1 tie, the earlier wins
        {h264("640c29", "0"), 4, Mode::SingleNalUnit},
        {SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"level-asymmetry-allowed", "1"}}), 1,
         Mode::NonInterleaved},  // no packetization mode: mode 1 listed first
        {SdpVideoFormat("h264", {{"packetization-mode", "0"}}), 2, Mode::SingleNalUnit},
    };
    InternalVelmoraEncoderFactory internal;
    // The peer-to-peer gate takes any Constrained High level and, while OpenH264 encodes, Constrained
    // Baseline; no other profile.
    EXPECT_TRUE(webrtc::IsCodecInList(internal.GetSupportedFormats(), h264("640c34", "1")));
    // Listed formats and other levels of a listed profile pass: 640c34 is not in kSendable, but
    // its profile is. 4d001f fails because no entry has its profile.
    EXPECT_TRUE(webrtc::IsCodecInList(internal.GetSupportedFormats(), h264("42e01f", "1")));
    EXPECT_FALSE(webrtc::IsCodecInList(internal.GetSupportedFormats(), h264("4d001f", "1")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.ToString());
        auto match = webrtc::FuzzyMatchSdpVideoFormat(internal.GetSupportedFormats(), c.request);
        // Has to end the test on failure, because the match is dereferenced right below.
        ASSERT_TRUE(match);
        EXPECT_EQ(*match, kSendable[c.entry]);
        // The settings come from the matched entry, not from the request. A request without a
        // packetization mode matches entry 1, which states mode 1, and so ends up as
        // NonInterleaved.
        EXPECT_EQ(H264EncoderTemplateAdapter::SettingsFor(*match).packetization_mode, c.mode);
    }
}

TEST(EncoderFactoryCreate, TheCodecListGateAndTheLooseMatcherDecideWhichRequestsGetAnEncoder)
{
    // The two expectations part at VP9 profile 2: it is not in the list, so the gate refuses it,
    // while the loose matcher still finds the VP9 entry by its codec name.
    struct Case {
        SdpVideoFormat request;
        bool from_gate;      // create_video_encoder_factory
        bool from_internal;  // InternalVelmoraEncoderFactory
    } cases[] = {
        {SdpVideoFormat("VP8"), true, true},
        {SdpVideoFormat("vp8"), true, true},
        {kSendable[7], true, true},
        {kSendable[8], true, true},
        {SdpVideoFormat("VP9", {{"profile-id", "2"}}), false, true},  // made for profile 0 from entry 9
        // H.264 without a chosen coder and without the OpenH264 library: nothing to encode with.
        {h264("640c1f", "1"), false, false},
        {h264("640c34", "1"), false, false},
        {h264("42e01f", "1"), false, false},
        {SdpVideoFormat("H265"), false, false},
    };
    const auto env = webrtc::CreateEnvironment();
    auto gate = create_video_encoder_factory();
    InternalVelmoraEncoderFactory internal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.ToString());
        EXPECT_EQ(gate->Create(env, c.request) != nullptr, c.from_gate);
        auto created = internal.CreateWithCoderInfo(env, c.request);
        EXPECT_EQ(created.encoder != nullptr, c.from_internal);
        EXPECT_FALSE(created.coder);  // the codec manager names no coder before its probe
    }
}

TEST(EncoderFactoryCreate, AnotherVp9ProfileIsEncodedWithTheListedProfile)
{
    InternalVelmoraEncoderFactory internal;
    // Profile 2 is missing from kSendable, so this encoder exists only through the loose match.
    // Its name can be read without InitEncode.
    auto encoder = internal.Create(webrtc::CreateEnvironment(), SdpVideoFormat("VP9", {{"profile-id", "2"}}));
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->GetEncoderInfo().implementation_name, "libvpx");
}

TEST(EncoderFactoryQuery, ScalabilityModesAreAcceptedPerCodec)
{
    // An empty mode asks about the format alone. For H.264, two or three temporal layers are fine,
    // but a second spatial layer and text that is no mode are refused. VP8 and AV1 take L1T1 and
    // refuse the temporal layers tried here.
    struct Case {
        SdpVideoFormat format;
        std::optional<std::string> mode;
        bool supported;
    } cases[] = {
        {SdpVideoFormat("VP8"), "L1T3", false},
        {SdpVideoFormat("VP8"), "L1T1", true},
        {kSendable[1], "L1T3", true},
        {kSendable[1], "L1T2", true},
        {kSendable[1], "L2T2", false},
        {kSendable[1], "not a mode", false},
        {kSendable[7], "L1T1", true},
        {kSendable[7], "L1T2", false},
        {SdpVideoFormat("H265"), std::nullopt, false},
    };
    auto gate = create_video_encoder_factory();
    InternalVelmoraEncoderFactory internal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.ToString() + " " + c.mode.value_or("-"));
        // Both factories must give the same answer, so one expected value serves for the two.
        EXPECT_EQ(gate->QueryCodecSupport(c.format, c.mode).is_supported, c.supported);
        EXPECT_EQ(internal.QueryCodecSupport(c.format, c.mode).is_supported, c.supported);
        EXPECT_FALSE(internal.QueryCodecSupport(c.format, c.mode).is_power_efficient);
    }
    // Support is a statement about the format, not a promise of an encoder: the H.264 entries pass
    // here although Create returns nothing for them in the test above.
    for (const auto& f : kSendable) EXPECT_TRUE(gate->QueryCodecSupport(f, std::nullopt).is_supported) << f.ToString();
}

}  // namespace
}  // namespace com::velmora::video::codec
