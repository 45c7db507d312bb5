#include "velmora_client_lib/velm_video/codec/codec_registry.h"

#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/codec/codec_manager.h"

namespace com::velmora::video::codec {
namespace {

TEST(CodecRegistryCreate, OpenH264DescriptionsGiveNothingWhileTheLibraryIsNotLoaded)
{
    const auto env = webrtc::CreateEnvironment();
    EXPECT_FALSE(create_h264_encoder(kOpenH264EncoderInfo, env, {}));
    EXPECT_FALSE(create_h264_decoder(kOpenH264DecoderInfo));
}

TEST(CodecRegistryCreate, SoftwareEntriesMakeTheBuiltInCoders)
{
    const auto env = webrtc::CreateEnvironment();
    auto software = make_software_coder_info();
    EXPECT_TRUE(create_vp8_encoder(software, env, {}));
    EXPECT_TRUE(create_vp9_encoder(software, env, {}));
    EXPECT_TRUE(create_av1_encoder(software, env));
    EXPECT_TRUE(create_vp8_decoder(software));
    EXPECT_TRUE(create_vp9_decoder(software));
    EXPECT_TRUE(create_av1_decoder(software));
}

TEST(CodecRegistryCreate, OtherDecoderNamesGetThePlainFFmpegDecoderWhereItIsBuilt)
{
    const auto described = [](const char* name) {
        return std::make_shared<CoderInfo>(name, name, true, nullptr, 0, std::vector<int>{0}, nlohmann::json::object(),
                                           nlohmann::json::object(), nlohmann::json::object(),
                                           std::vector<std::string>{});
    };
    struct Case {
        std::unique_ptr<webrtc::VideoDecoder> decoder;
        const char* implementation;
    } cases[] = {
        {create_h264_decoder(described("h264_amf")), "FFmpeg (h264_amf)"},  // the AMF family's decoder
        {create_h264_decoder(described("h264")), "FFmpeg (h264)"},
        {create_vp9_decoder(described("vp9")), "FFmpeg (vp9)"},
        {create_vp8_decoder(described("libvpx")), "FFmpeg (libvpx)"},
        {create_av1_decoder(described("libdav1d")), "FFmpeg (libdav1d)"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.decoder, nullptr) << c.implementation;
        EXPECT_STREQ(c.decoder->ImplementationName(), c.implementation);
    }
}

TEST(CodecRegistryEntries, HardwareEntriesAreDeclaredWithTheirDirections)
{
    auto check = [](const auto& map, const std::map<std::string, bool>& expected) {
        ASSERT_EQ(map.size(), expected.size());
        for (const auto& [name, has_decoder] : expected) {
            SCOPED_TRACE(name);
            auto it = map.find(name);
            ASSERT_NE(it, map.end());
            EXPECT_TRUE(it->second.encoder.has_value());
            EXPECT_EQ(it->second.decoder.has_value(), has_decoder);
        }
    };
    check(h264_coder_factories, {{"h264_amf", true}, {"h264_nvenc", false}, {"h264_qsv", false},
                                 {"h264_vaapi", false}, {"openh264", true}});
    check(av1_coder_factories, {{"av1_amf", true}, {"av1_nvenc", false}, {"av1_qsv", false},
                                {"av1_vaapi", false}, {"software", true}});
    check(vp9_coder_factories, {{"software", true}});
    check(vp8_coder_factories, {{"software", true}});
}

TEST(CodecRegistryOptions, UnknownCodecsNamesAndDirectionsGiveEmptyAnswers)
{
    struct Case {
        int codec_id;
        bool is_encoder;
        const char* name;
    } cases[] = {
        {12, true, "software"},          {kCodecIdH264, true, "libx264"}, {kCodecIdH264, false, "h264_nvenc"},
        {kCodecIdVp8, true, "software"}, {kCodecIdVp8, false, "software"}, {kCodecIdH264, true, "OpenH264"},
        {kCodecIdH264, true, "openh264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec_id) + " " + c.name);
        EXPECT_TRUE(get_hidden_option_names(c.codec_id, c.is_encoder, c.name).empty());
        const auto extra = get_extra_options(c.codec_id, c.is_encoder, c.name);
        EXPECT_TRUE(extra.is_object());
        EXPECT_TRUE(extra.empty());
    }
}

TEST(CodecRegistryPreferences, DefaultListsPerCodecAndDirection)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(get_default_coder_preference(kCodecIdH264, true),
              (Names{"*", "h264_qsv", "h264_vaapi", "libx264", "openh264", "libopenh264", "libxh264rgb", "software"}));
    EXPECT_EQ(get_default_coder_preference(kCodecIdAv1, false),
              (Names{"*", "av1_qsv", "av1_vaapi", "libdav1d", "libaom_av1", "software"}));
    EXPECT_EQ(get_default_coder_preference(kCodecIdVp8, false),
              (Names{"*", "vp8_qsv", "vp8_vaapi", "libvpx_vp8", "vp8", "software"}));
    EXPECT_TRUE(get_default_coder_preference(0, true).empty());
}

TEST(CodecRegistryDescriptions, EachSoftwareDescriptionIsNewWithTheSameContents)
{
    auto a = make_software_coder_info();
    auto b = make_software_coder_info();
    ASSERT_NE(a, b);
    for (const auto& d : {a, b}) {
        EXPECT_EQ(d->name, "software");
        EXPECT_EQ(d->display_name, "Internal (Software)");
        EXPECT_FALSE(d->probed);
        EXPECT_EQ(d->hw_config, nullptr);
        EXPECT_EQ(d->pixel_formats, std::vector<int>{0});
        EXPECT_TRUE(d->merged_options.is_object());
    }
    EXPECT_EQ(kOpenH264EncoderInfo->display_name, "Cisco H264 Encoder (Software)");
    EXPECT_EQ(kOpenH264DecoderInfo->display_name, "Cisco H264 Decoder (Software)");
}

TEST(CodecManagerSeam, NamesNoCoderBeforeAProbeAndIsOneObject)
{
    EXPECT_EQ(get_codec_manager(), get_codec_manager());
    for (int id : {kCodecIdH264, kCodecIdAv1, kCodecIdVp9, kCodecIdVp8})
        for (bool encoder : {true, false}) EXPECT_FALSE(get_codec_manager()->GetCoder(id, encoder).has_value());
}

}  // namespace
}  // namespace com::velmora::video::codec
