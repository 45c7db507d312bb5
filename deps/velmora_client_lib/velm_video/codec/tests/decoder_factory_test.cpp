/*
 * Checks which SDP formats the built-in decoder factory lists, which of them it really makes a
 * decoder for, and what it answers when asked about support. The tests get their factory from
 * create_internal_decoder_factory and compare its answers with tables of cases. Listing and
 * creating are tested apart because they can differ: H.264 is listed and reported as supported,
 * yet Create gives no decoder when there is neither a chosen coder nor OpenH264.
 */
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"

#include <gtest/gtest.h>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"

namespace com::velmora::video::codec {
namespace {

using webrtc::SdpVideoFormat;

// Spells out all three AV1 parameters because the listing test compares formats whole, so a
// missing one would make them unequal.
SdpVideoFormat av1(const char* profile)
{
    return SdpVideoFormat("AV1", {{"profile", profile}, {"level-idx", "5"}, {"tier", "0"}});
}

TEST(DecoderFactoryFormats, ListsVp8ThenVp9ProfilesThenSixH264ThenTwoAv1)
{
    std::vector<SdpVideoFormat> expected{SdpVideoFormat("VP8")};
    for (const auto& f : webrtc::SupportedVP9DecoderCodecs()) expected.push_back(f);
    // Constrained High at two levels and Constrained Baseline, whichever coder decodes.
    const auto h264 = H264EncoderTemplateAdapter::DecodableFormats();
    // Must stop the test when it fails, since the next line reads index 4.
    ASSERT_EQ(h264.size(), 6u);
    EXPECT_EQ(h264[4].parameters.at("profile-level-id"), "42e01f");
    expected.insert(expected.end(), h264.begin(), h264.end());
    expected.push_back(av1("0"));
    expected.push_back(av1("1"));
    // Compares the vectors element by element, so a change of order fails here just as a missing
    // format does.
    EXPECT_EQ(create_internal_decoder_factory()->GetSupportedFormats(), expected);
}

TEST(DecoderFactoryCreate, MakesTheBuiltInDecodersAndRefusesUnlistedFormatsWithAWarning)
{
    struct Case {
        SdpVideoFormat format;
        bool made;
        bool warned;
    } cases[] = {
        {SdpVideoFormat("VP8"), true, false},
        {SdpVideoFormat("vp8"), true, false},
        {SdpVideoFormat("VP9", {{"profile-id", "2"}}), true, false},
        {av1("0"), true, false},
        {av1("1"), true, false},
        // Listed, but no chosen coder and no OpenH264 library: no decoder, and no warning.
        {SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}), false, false},
        {SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}), false, false},
        {SdpVideoFormat("H264", {{"profile-level-id", "4d001f"}, {"packetization-mode", "1"}}), false, true},  // Main
        {SdpVideoFormat("H265"), false, true},
    };
    auto factory = create_internal_decoder_factory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.ToString());
        // Made anew for each case and before Create runs, so that the warnings counted below
        // belong to this format alone.
        velmora_test::Recording_Sink log;
        EXPECT_EQ(factory->Create(webrtc::CreateEnvironment(), c.format) != nullptr, c.made);
        EXPECT_EQ(test::count_lines(log, "Trying to create decoder for unsupported format. " + c.format.ToString(),
                            logging::LogLevel_WARNING),
                  c.warned ? 1 : 0);
    }
}

TEST(DecoderFactoryQuery, ReferenceScalingOnlyForVp9AndAv1)
{
    // reference_scaling is the question and supported the expected answer. VP8 and H.264 stand
    // here twice because the same format is refused with reference scaling and accepted without
    // it.
    struct Case {
        SdpVideoFormat format;
        bool reference_scaling;
        bool supported;
    } cases[] = {
        {SdpVideoFormat("VP8"), true, false},
        {SdpVideoFormat("VP8"), false, true},
        {av1("0"), true, true},
        {SdpVideoFormat("VP9", {{"profile-id", "0"}}), true, true},
        {SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}), true, false},
        {SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}), false, true},
        {SdpVideoFormat("H265"), false, false},
    };
    auto factory = create_internal_decoder_factory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.ToString());
        auto support = factory->QueryCodecSupport(c.format, c.reference_scaling);
        EXPECT_EQ(support.is_supported, c.supported);
        EXPECT_FALSE(support.is_power_efficient);
    }
}

}  // namespace
}  // namespace com::velmora::video::codec
