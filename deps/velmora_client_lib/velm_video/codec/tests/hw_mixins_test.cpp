/*
 * Holds the AMF, NVENC, Quick Sync and VA-API mixins to their contracts: which class and option
 * lists a registry name yields, how a family answers the rate and key frame hooks, and what it
 * writes into an FFmpeg codec context. Encoders are built from a hand-made CoderInfo, and a thin
 * subclass opens up the hooks so that a test can call them on an unopened context and then read
 * the private options back. The last tests drive whole encoders and decoders through the WebRTC
 * interface and compare return codes, log lines and delivered pictures.
 */
#include "velmora_client_lib/velm_video/codec/hw_mixins.h"

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/hw_device.h"
#include "velmora_client_lib/velm_video/codec/tests/ffmpeg_streams.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"

namespace com::velmora::video::codec {
namespace {

// The plain H.264 encoder goes in twice, as the base and as the mixin's own parameter. A
// dynamic_cast to this type therefore succeeds only when both the codec and the hardware family
// are the expected ones.
template <template <typename> class M>
using H264With = EncoderWithMixin<FFmpegEncoderH264, M<FFmpegEncoderH264>>;
template <template <typename> class M>
using Av1With = EncoderWithMixin<FFmpegEncoderAV1, M<FFmpegEncoderAV1>>;

// The hooks the encoder base calls, reachable from the tests.
template <typename Coder>
class Exposed : public Coder {
public:
    using Coder::Coder;
    using Coder::AlwaysUpdateRates;
    using Coder::CanUpdateRates;
    using Coder::SetKeyFrame;
    using Coder::SetupCodecContext;
};

// The name fills both of the first two arguments, and the software format is also the sole entry
// of the format list. A null `hw` describes a coder without a hardware configuration, which its
// encoder then reports as not hardware accelerated. A non-null `hw` points into FFmpeg's own
// static tables, so nothing here frees it.
std::shared_ptr<CoderInfo> described(const std::string& name, const AVCodecHWConfig* hw = nullptr,
                                     int sw_format = AV_PIX_FMT_NV12)
{
    return std::make_shared<CoderInfo>(name, name, true, hw, sw_format, std::vector<int>{sw_format},
                                       nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object(),
                                       std::vector<std::string>{});
}

// Only the packetization mode departs from WebRTC's default settings, so two encoders built from
// the two modes differ in nothing else.
webrtc::H264EncoderSettings packetization(webrtc::H264PacketizationMode mode)
{
    webrtc::H264EncoderSettings settings;
    settings.packetization_mode = mode;
    return settings;
}

// avcodec_free_context takes the address of the pointer because it nulls it after freeing. Here
// that clears only the by-value parameter, which is enough, since the unique_ptr drops its own
// copy.
struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;

// A context of FFmpeg's encoder `name` with its private options at their defaults, unopened; null when this
// FFmpeg build has no such encoder.
Context context_of(const char* name)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    // avcodec_alloc_context3 also accepts null and then returns a generic context without private
    // options, so a missing encoder has to be caught here for the caller to see null.
    return Context(codec ? avcodec_alloc_context3(codec) : nullptr);
}

// FFmpeg's own hardware configuration of encoder `name`, as the probe would have found it; null without one.
const AVCodecHWConfig* hw_config_of(const char* name)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    // Index 0 asks for the first configuration only. FFmpeg returns null past the end of its list,
    // so an encoder that has no configuration gives the same answer as an encoder that is missing.
    return codec ? avcodec_get_hw_config(codec, 0) : nullptr;
}

// One 320x240 stream at 30 frames per second.
webrtc::VideoCodec codec_settings(webrtc::VideoCodecType type)
{
    webrtc::VideoCodec codec;
    codec.codecType = type;
    codec.width = 320;
    codec.height = 240;
    codec.maxFramerate = 30;
    codec.startBitrate = 500;
    return codec;
}

int64_t private_option(const AVCodecContext* context, const char* name)
{
    // av_opt_get_int leaves its output alone when it fails. An option the encoder does not have
    // thus reads as -12345, which matches none of the expected values, instead of passing for a
    // real 0.
    int64_t value = -12345;
    av_opt_get_int(context->priv_data, name, 0, &value);
    return value;
}

TEST(HwMixinRegistry, EachHardwareEntryMakesItsFamilysCoderWithItsOptionLists)
{
    const auto env = webrtc::CreateEnvironment();
    using Names = std::vector<std::string>;
    // One row for each registry entry. `hidden` is compared as a vector, so its order counts;
    // `extra` is JSON text that is parsed before the comparison, so its line breaks and key order
    // do not. `right_class` starts false and is filled in once the encoders sit in the array,
    // because each row needs a cast to a different type.
    struct Case {
        int codec;
        const char* name;
        std::unique_ptr<webrtc::VideoEncoder> encoder;
        bool right_class;
        Names hidden;
        const char* extra;
    };
    // The H.264 factory takes packetization settings as a third argument and the AV1 factory does
    // not, hence two helpers. Both describe the coder without a hardware configuration, since only
    // the class and the option lists are looked at here.
    auto h264 = [&](const char* name) { return create_h264_encoder(described(name), env, {}); };
    auto av1 = [&](const char* name) { return create_av1_encoder(described(name), env); };
    Case cases[] = {
        {kCodecIdH264, "h264_amf", h264("h264_amf"), false,
         {"max_au_size", "forced_idr", "frame_skipping"},
         R"({"usage":1,"rc":1,"vbaq":true,"preencode":true,"g":120,"high_motion_quality_boost_enable":true,
             "intra_refresh_mb":1,"qmin":18,"qmax":51,"latency":true,"frame_skipping":false,"preanalysis":true})"},
        {kCodecIdH264, "h264_nvenc", h264("h264_nvenc"), false,
         {"max_slice_size", "bluray-compat", "strict_gop", "rgb_mode", "profile", "extra_sei", "udu_sei", "level",
          "b_adapt", "b_ref_mode", "rc"},
         R"({"rc":1,"qmin":18,"qmax":51,"preset":17,"tune":2,"zerolatency":true,"multipass":2,"profile":0,
             "extra_sei":false,"forced-idr":false,"strict_gop":false,"bluray-compat":false,"b_adapt":false,
             "b_ref_mode":0,"a53cc":false,"single-slice-intra-refresh":false,"lookahead_level":1,"level":52,
             "udu_sei":0})"},
        {kCodecIdH264, "h264_qsv", h264("h264_qsv"), false,
         {"forced_idr", "low_power", "max_frame_size", "scenario", "profile", "a53cc"},
         R"({"preset":3,"profile":66,"a53cc":false,"scenario":8,"low_power":false,"forced_idr":true,"min_qp_i":35})"},
        {kCodecIdH264, "h264_vaapi", h264("h264_vaapi"), false, {"max_frame_size"}, R"({"rc_mode":2,"blbrc":true})"},
        {kCodecIdAv1, "av1_amf", av1("av1_amf"), false, {"forced_idr", "frame_skipping"},
         R"({"usage":1,"rc":1,"vbaq":true,"preencode":true,"high_motion_quality_boost_enable":true,"latency":true,
             "frame_skipping":false,"preanalysis":true})"},
        {kCodecIdAv1, "av1_nvenc", av1("av1_nvenc"), false,
         {"max_slice_size", "forced-idr", "rgb_mode", "highbitdepth", "extra_sei", "strict_gop"},
         R"({"rc":1,"preset":17,"tune":2,"zerolatency":true,"multipass":2,"forced-idr":false,"strict_gop":false,
             "lookahead_level":1})"},
        {kCodecIdAv1, "av1_qsv", av1("av1_qsv"), false, {"forced_idr", "low_power", "max_frame_size", "scenario"},
         R"({"preset":3,"scenario":7,"low_power":false,"forced_idr":true})"},
        {kCodecIdAv1, "av1_vaapi", av1("av1_vaapi"), false, {"max_frame_size"}, R"({"rc_mode":2,"blbrc":true})"},
    };
    // These indices follow the order of the rows above, so a row that is moved or inserted needs
    // its cast moved too. A null encoder casts to null and leaves `right_class` false; the loop
    // below then stops at its null check before anything is dereferenced.
    cases[0].right_class = dynamic_cast<H264With<AMFEncoderMixin>*>(cases[0].encoder.get()) != nullptr;
    cases[1].right_class = dynamic_cast<H264With<NVEncMixin>*>(cases[1].encoder.get()) != nullptr;
    cases[2].right_class = dynamic_cast<H264With<QSVEncMixin>*>(cases[2].encoder.get()) != nullptr;
    cases[3].right_class = dynamic_cast<H264With<VAAPIEncoderMixin>*>(cases[3].encoder.get()) != nullptr;
    cases[4].right_class = dynamic_cast<Av1With<AMFEncoderMixin>*>(cases[4].encoder.get()) != nullptr;
    cases[5].right_class = dynamic_cast<Av1With<NVEncMixin>*>(cases[5].encoder.get()) != nullptr;
    cases[6].right_class = dynamic_cast<Av1With<QSVEncMixin>*>(cases[6].encoder.get()) != nullptr;
    cases[7].right_class = dynamic_cast<Av1With<VAAPIEncoderMixin>*>(cases[7].encoder.get()) != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.encoder, nullptr);
        EXPECT_TRUE(c.right_class);
        EXPECT_EQ(c.encoder->GetEncoderInfo().implementation_name, std::string("FFmpeg (") + c.name + ")");
        // The `true` asks for the encoder's lists; the decoder checks at the end of this test pass
        // `false` with the same names. "h264_amf" and "av1_amf" exist on both sides with different
        // options, so the name alone does not pick a list.
        EXPECT_EQ(get_hidden_option_names(c.codec, true, c.name), c.hidden);
        EXPECT_EQ(get_extra_options(c.codec, true, c.name), nlohmann::json::parse(c.extra));
    }

    // The AMF decoders are the plain decoders of their codecs under the AMF name.
    auto h264_amf = create_h264_decoder(described("h264_amf"));
    auto av1_amf = create_av1_decoder(described("av1_amf"));
    using H264Amf = DecoderWithMixin<FFmpegDecoderH264, AMFDecoderMixin>;
    using Av1Amf = DecoderWithMixin<FFmpegDecoderAV1, AMFDecoderMixin>;
    EXPECT_NE(dynamic_cast<H264Amf*>(h264_amf.get()), nullptr);
    EXPECT_NE(dynamic_cast<Av1Amf*>(av1_amf.get()), nullptr);
    // Both codecs share one expectation: the AMF decoder options do not depend on whether the
    // stream is H.264 or AV1.
    for (int codec : {kCodecIdH264, kCodecIdAv1}) {
        const std::string name = codec == kCodecIdH264 ? "h264_amf" : "av1_amf";
        EXPECT_EQ(get_hidden_option_names(codec, false, name), Names{"copy_output"});
        EXPECT_EQ(get_extra_options(codec, false, name), nlohmann::json::parse(R"({"lowlatency":1,"copy_output":false})"));
    }
}

TEST(HwMixinRates, NoFamilyUpdatesARunningEncoderInPlace)
{
    const auto env = webrtc::CreateEnvironment();
    // `in_place` is the expected CanUpdateRates and `always` the expected AlwaysUpdateRates. AMF
    // is the one family that answers yes to the second while still answering no to the first.
    struct Case {
        const char* name;
        bool in_place, always;
    } cases[] = {{"amf", false, true}, {"nvenc", false, false}, {"qsv", false, false}, {"vaapi", false, false}};
    // Each encoder is a temporary that is gone once its answer is stored, so only the booleans
    // remain. Column 0 comes from the family's H.264 encoder and column 1 from its AV1 encoder,
    // and the row order has to match `cases`, since the loop pairs them by index.
    const bool answers[][2] = {
        {Exposed<H264With<AMFEncoderMixin>>(described("h264_amf"), env, {}).CanUpdateRates(),
         Exposed<Av1With<AMFEncoderMixin>>(described("av1_amf"), env).AlwaysUpdateRates()},
        {Exposed<H264With<NVEncMixin>>(described("h264_nvenc"), env, {}).CanUpdateRates(),
         Exposed<Av1With<NVEncMixin>>(described("av1_nvenc"), env).AlwaysUpdateRates()},
        {Exposed<H264With<QSVEncMixin>>(described("h264_qsv"), env, {}).CanUpdateRates(),
         Exposed<Av1With<QSVEncMixin>>(described("av1_qsv"), env).AlwaysUpdateRates()},
        {Exposed<H264With<VAAPIEncoderMixin>>(described("h264_vaapi"), env, {}).CanUpdateRates(),
         Exposed<Av1With<VAAPIEncoderMixin>>(described("av1_vaapi"), env).AlwaysUpdateRates()},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i][0], cases[i].in_place);
        EXPECT_EQ(answers[i][1], cases[i].always);
    }
    // Without in-place support the base never takes the every-change path, whatever "always" says: above the
    // threshold it reopens the contexts.
    EXPECT_FALSE(avcodec_61_19_100_or_later());
}

// The H.264 families' preparation, on the private options of FFmpeg's own Quick Sync and VA-API encoders and,
// for AMF (which this FFmpeg build lacks), on a class of the test's with the AMF option names.
struct AmfLike {
    // The class pointer must stay the first member: FFmpeg's option functions take a bare object
    // pointer and read the AVClass from its first bytes to find the option table.
    const AVClass* av_class;
    int max_au_size;
    int forced_idr;
};
// Each entry ties a name to a byte offset in AmfLike and to a permitted range, so writing
// "forced_idr" lands in `forced_idr` and accepts 0 or 1 only. The last entry, with its null name,
// ends the table; without it the search for an unknown name would run past the array.
const AVOption kAmfLikeOptions[] = {
    {"max_au_size", "", offsetof(AmfLike, max_au_size), AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {"forced_idr", "", offsetof(AmfLike, forced_idr), AV_OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
// av_opt_set_int and its relatives reach the table through this object, so it has to outlive each
// AmfLike that points to it; at namespace scope it does.
const AVClass kAmfLikeClass = {"amf_like", av_default_item_name, kAmfLikeOptions, LIBAVUTIL_VERSION_INT};

TEST(HwMixinContext, H264FamiliesSetOneSliceAndTheirSizeLimitOnlyForSingleNalUnits)
{
    using Mode = webrtc::H264PacketizationMode;
    const auto env = webrtc::CreateEnvironment();
    // The third argument is the largest payload the transport accepts, 1100 bytes. It is the
    // number that should reappear in the encoders' size options in single NAL unit mode.
    const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), 1, 1100);
    const webrtc::VideoCodec codec = codec_settings(webrtc::kVideoCodecH264);

    // InitEncode keeps the transport's payload size although the encoder does not start here (no device).
    auto prepared = [&](auto& encoder, const char* ffmpeg_name) {
        // This must come before SetupCodecContext, which takes no payload size and relies on the
        // one stored by this call. The return value is ignored because a failed start is expected
        // here.
        encoder.InitEncode(&codec, settings);
        Context context = context_of(ffmpeg_name);
        if (context) {
            // Four slices is a value the mixins do not choose, so finding 1 afterwards shows that
            // the hook wrote it rather than that it was the default.
            context->slices = 4;
            encoder.SetupCodecContext(context.get(), 0, 0);
        }
        return context;
    };
    // Both modes run through the same steps with fresh encoders and contexts, so nothing set for
    // single NAL units can leak into the non-interleaved round.
    for (Mode mode : {Mode::SingleNalUnit, Mode::NonInterleaved}) {
        const bool single = mode == Mode::SingleNalUnit;
        SCOPED_TRACE(single ? "single NAL unit" : "non-interleaved");
        const auto coder = [](const char* name) { return described(name, hw_config_of(name)); };
        Exposed<H264With<QSVEncMixin>> qsv_encoder(coder("h264_qsv"), env, packetization(mode));
        Exposed<H264With<VAAPIEncoderMixin>> vaapi_encoder(coder("h264_vaapi"), env, packetization(mode));
        Exposed<H264With<NVEncMixin>> nvenc_encoder(coder("h264_nvenc"), env, packetization(mode));
        Context qsv = prepared(qsv_encoder, "h264_qsv");
        Context vaapi = prepared(vaapi_encoder, "h264_vaapi");
        Context nvenc = prepared(nvenc_encoder, "h264_nvenc");
        // Stops before the checks below dereference a null context, which is what context_of
        // returns if the FFmpeg build lacks one of the three encoders.
        ASSERT_TRUE(qsv && vaapi && nvenc);
        EXPECT_EQ(qsv->slices, 1);
        EXPECT_EQ(vaapi->slices, 1);
        EXPECT_EQ(nvenc->slices, 1);
        // With single NAL units the limit is the 1100 given to InitEncode. Otherwise the option
        // keeps FFmpeg's default, which is -1 for Quick Sync and 0 for VA-API, so the two lines
        // expect different untouched values.
        EXPECT_EQ(private_option(qsv.get(), "max_frame_size"), single ? 1100 : -1);
        EXPECT_EQ(private_option(vaapi.get(), "max_frame_size"), single ? 1100 : 0);

        // The size limit starts at 7, which is neither a default nor the payload size. Reading 7
        // back in non-interleaved mode therefore proves that the option was not written at all,
        // not even with 0.
        AmfLike amf{&kAmfLikeClass, 7, 0};
        AVCodecContext amf_context{};
        // The context borrows a stack object as its private data, so it stays a plain local and
        // must not be handed to avcodec_free_context, which would try to free that object.
        amf_context.priv_data = &amf;
        hw_mixin_detail::configure_h264_context(HwFamily::kAmf, &amf_context, mode, 1100);
        EXPECT_EQ(amf_context.slices, 1);
        EXPECT_EQ(amf.max_au_size, single ? 1100 : 7);
    }

    // The AV1 families leave the context as the option document made it.
    Exposed<Av1With<QSVEncMixin>> av1(described("av1_qsv"), env);
    // The hook is handed a context of FFmpeg's software AV1 encoder, since only the generic
    // `slices` field matters: the 4 set here has to survive the call.
    Context aom = context_of("libaom-av1");
    ASSERT_TRUE(aom);
    aom->slices = 4;
    av1.SetupCodecContext(aom.get(), 0, 0);
    EXPECT_EQ(aom->slices, 4);
}

TEST(HwMixinContext, ARefusedOptionIsLoggedAtDebugWithItsNameAndChangesNothingElse)
{
    // The sink is created before the calls under test, so that the debug lines they write are
    // among those counted below.
    velmora_test::Recording_Sink log;
    // VA-API's encoder has neither the AMF size limit nor the IDR switch of any family.
    Context vaapi = context_of("h264_vaapi");
    ASSERT_TRUE(vaapi);
    // The AMF settings are applied to a VA-API context on purpose. `slices` is a field every codec
    // context has, so it still becomes 1, while "max_au_size" is unknown to this encoder and is
    // refused. The following check shows that the limit is not diverted to VA-API's own
    // "max_frame_size", which stays 0.
    hw_mixin_detail::configure_h264_context(HwFamily::kAmf, vaapi.get(), webrtc::H264PacketizationMode::SingleNalUnit,
                                            1200);
    EXPECT_EQ(vaapi->slices, 1);
    EXPECT_EQ(private_option(vaapi.get(), "max_frame_size"), 0);
    // The two families spell the switch differently, "forced_idr" with an underscore for Quick
    // Sync and "forced-idr" with a hyphen for NVENC, so each call leaves its own log line.
    hw_mixin_detail::force_key_frame(HwFamily::kQsv, vaapi.get(), true);
    hw_mixin_detail::force_key_frame(HwFamily::kNvenc, vaapi.get(), true);
    EXPECT_EQ(test::count_lines(log, "Option max_au_size = 1200 not taken", logging::LogLevel_DEBUG), 1);
    EXPECT_EQ(test::count_lines(log, "Option forced_idr = 1 not taken", logging::LogLevel_DEBUG), 1);
    EXPECT_EQ(test::count_lines(log, "Option forced-idr = 1 not taken", logging::LogLevel_DEBUG), 1);
    // Refusals stay at debug level: no warning may start with "Option", since an option that an
    // encoder does not know is an expected outcome.
    EXPECT_EQ(test::count_lines(log, "Option", logging::LogLevel_WARNING), 0);
    // A context without private options is refused the same way, never dereferenced.
    AVCodecContext bare{};
    // A value-initialised context has null private data, so this asks for an option on a null
    // object and expects a plain false.
    EXPECT_FALSE(hw_mixin_detail::set_private_option(bare.priv_data, "forced_idr", 1));
}

TEST(HwMixinKeyFrames, EachFamilyMarksKeyFramesThroughItsOwnOption)
{
    const auto env = webrtc::CreateEnvironment();
    // AMF writes its switch on every frame, so a delta frame after a key frame is not an IDR frame again.
    AmfLike amf{&kAmfLikeClass, 0, 0};
    AVCodecContext amf_context{};
    amf_context.priv_data = &amf;
    Exposed<Av1With<AMFEncoderMixin>> amf_encoder(described("av1_amf"), env);
    // The switch starts at 0, the key frame sets it to 1 and the delta frame puts it back to 0. If
    // only key frames wrote it, the 1 would stay and later frames would be forced to IDR as well.
    amf_encoder.SetKeyFrame(&amf_context, true);
    EXPECT_EQ(amf.forced_idr, 1);
    amf_encoder.SetKeyFrame(&amf_context, false);
    EXPECT_EQ(amf.forced_idr, 0);

    // NVENC and Quick Sync turn the picture type's intra frames into IDR frames once a key frame is asked for.
    struct Case {
        // Exactly one of the two encoder pointers is set in each row. The encoders have unrelated
        // types, so the lambda below picks whichever is not null.
        const char* ffmpeg_name;
        const char* option;
        Exposed<H264With<NVEncMixin>>* nvenc;
        Exposed<H264With<QSVEncMixin>>* qsv;
    };
    Exposed<H264With<NVEncMixin>> nvenc(described("h264_nvenc"), env, {});
    Exposed<H264With<QSVEncMixin>> qsv(described("h264_qsv"), env, {});
    for (const Case& c : {Case{"h264_nvenc", "forced-idr", &nvenc, nullptr}, Case{"h264_qsv", "forced_idr", nullptr, &qsv}}) {
        SCOPED_TRACE(c.ffmpeg_name);
        Context context = context_of(c.ffmpeg_name);
        ASSERT_TRUE(context);
        // The order of the two calls is part of the check: the delta frame comes first and must
        // leave the option at 0, then the key frame raises it to 1. A return to 0 afterwards is
        // not asked for here, unlike with AMF above.
        auto set = [&](bool key) { c.nvenc ? c.nvenc->SetKeyFrame(context.get(), key) : c.qsv->SetKeyFrame(context.get(), key); };
        set(false);
        EXPECT_EQ(private_option(context.get(), c.option), 0);
        set(true);
        EXPECT_EQ(private_option(context.get(), c.option), 1);
    }

    // VA-API keeps to the picture type: its context is not touched.
    Exposed<H264With<VAAPIEncoderMixin>> vaapi(described("h264_vaapi"), env, {});
    Context context = context_of("h264_vaapi");
    ASSERT_TRUE(context);
    // This encoder has neither spelling of the IDR switch, so an attempt to set one would leave a
    // refusal line starting with "Option". Counting none shows that no such attempt was made.
    velmora_test::Recording_Sink log;
    vaapi.SetKeyFrame(context.get(), true);
    // A null context is a stricter form of the same check, since any access through it would crash
    // the test.
    vaapi.SetKeyFrame(nullptr, true);
    EXPECT_EQ(test::count_lines(log, "Option", logging::LogLevel_DEBUG), 0);
}

// Whether a device of `type` opens on this machine.
bool device_opens(int type)
{
    AVBufferRef* device = create_hw_device(type);
    av_buffer_unref(&device);
    return device != nullptr;
}

TEST(HwMixinDevices, WithoutADeviceEveryHardwareEncoderRefusesToStartAndStaysUninitialised)
{
    const auto env = webrtc::CreateEnvironment();
    const webrtc::VideoCodec h264 = codec_settings(webrtc::kVideoCodecH264);
    const webrtc::VideoCodec av1 = codec_settings(webrtc::kVideoCodecAV1);
    const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200);
    // The encoders get a valid 320x240 picture that fits the codec settings, so a refusal to
    // encode comes from the missing start and not from a bad frame.
    const auto picture = webrtc::I420Buffer::Create(320, 240);
    webrtc::I420Buffer::SetBlack(picture.get());
    const auto frame = webrtc::VideoFrame::Builder().set_video_frame_buffer(picture).set_rtp_timestamp(90).build();

    for (const char* name : {"h264_amf", "h264_nvenc", "h264_qsv", "h264_vaapi", "av1_amf", "av1_nvenc", "av1_qsv",
                             "av1_vaapi"}) {
        SCOPED_TRACE(name);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "h264_qsv" gives true and "av1_qsv" gives false. It decides both the factory and
        // the codec settings.
        const bool is_h264 = std::string(name).rfind("h264", 0) == 0;
        // The configuration the probe would have found: FFmpeg's own, where this build has the encoder.
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        const AVCodecHWConfig* hw = hw_config_of(name);
        if (hw && device_opens(hw->device_type)) {
            std::cout << "skipped " << name << ": its device opens here\n";
            continue;
        }
        // A new sink for each name starts its counts at zero, so a warning from an earlier encoder
        // cannot satisfy the check for this one.
        velmora_test::Recording_Sink log;
        auto coder = described(name, hw);
        auto encoder = is_h264 ? create_h264_encoder(coder, env, {}) : create_av1_encoder(coder, env);
        ASSERT_NE(encoder, nullptr);
        // Counts delivered images. The encoder holds a bare pointer to it, so the count is
        // meaningful only while both are alive, as they are within one round of the loop.
        class Images : public webrtc::EncodedImageCallback {
        public:
            Result OnEncodedImage(const webrtc::EncodedImage&, const webrtc::CodecSpecificInfo*) override
            {
                ++count;
                return Result(Result::OK);
            }
            int count = 0;
        } images;
        encoder->RegisterEncodeCompleteCallback(&images);
        EXPECT_EQ(encoder->InitEncode(is_h264 ? &h264 : &av1, settings), webrtc::WEBRTC_VIDEO_CODEC_ERROR);
        // The start can fail at two points. If FFmpeg knows the encoder, the device is what fails;
        // if it does not, the lookup fails first and the message ends with the name, as in "Failed
        // to find encoder with name:h264_amf".
        const std::string reason =
            codec ? "Failed to create hardware device context" : std::string("Failed to find encoder with name:") + name;
        EXPECT_EQ(test::count_lines(log, reason, logging::LogLevel_WARNING), 1);
        // After a failed InitEncode the encoder must answer as if it had never been started.
        // SetRates returns nothing, so for it the check is that the call comes back without harm
        // and that no image appears.
        EXPECT_EQ(encoder->Encode(frame, nullptr), webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED);
        encoder->SetRates(webrtc::VideoEncoder::RateControlParameters(webrtc::VideoBitrateAllocation(), 30.0));
        EXPECT_EQ(images.count, 0);
        // The flag follows the configuration in the CoderInfo and not the outcome of the start, so
        // it can be true although the encoder has just refused.
        EXPECT_EQ(encoder->GetEncoderInfo().is_hardware_accelerated, hw != nullptr);
    }
}

TEST(HwMixinDevices, AnAmfDecoderDecodesAsThePlainDecoderOfItsCodecAndRefusesWithoutItsFFmpegDecoder)
{
    // Without B-frames the pictures come out in the order they go in, so the three units can be
    // fed one by one and compared by index.
    const auto units = test::encode("libx264", 64, 64, 3, {{"preset", "ultrafast"}, {"x264-params", "bframes=0"}});
    ASSERT_EQ(units.size(), 3u);
    const webrtc::VideoDecoder::Settings settings;
    // Both decoders go through the same calls in the same order. The callback is local to this
    // lambda, so its pictures are copied into the result before it goes away, and a decoder must
    // not be fed again after its run.
    auto run = [&](webrtc::VideoDecoder& decoder) {
        test::RecordingCallback callback;
        decoder.Configure(settings);
        decoder.RegisterDecodeCompleteCallback(&callback);
        std::vector<int> results;
        // The timestamps are 0, 3000 and 6000, steps of one frame at 30 frames per second on the
        // 90 kHz RTP clock. Distinct values let the comparison below notice a swapped picture.
        for (size_t i = 0; i < units.size(); ++i)
            results.push_back(decoder.Decode(test::image_of(units[i], 3000 * static_cast<uint32_t>(i), 64, 64), false, 0));
        return std::make_pair(results, callback.pictures);
    };
    // Over libavcodec's software decoder, so that both run here.
    const auto software = described("h264", nullptr, AV_PIX_FMT_YUV420P);
    DecoderWithMixin<FFmpegDecoderH264, AMFDecoderMixin> amf(software);
    FFmpegDecoderH264 plain(software);
    const auto [amf_results, amf_pictures] = run(amf);
    const auto [plain_results, plain_pictures] = run(plain);
    EXPECT_EQ(amf_results, plain_results);
    // Both sizes are asserted before the loop indexes the two vectors together. The fixed 3 also
    // rules out a pass in which neither decoder delivered anything.
    ASSERT_EQ(amf_pictures.size(), 3u);
    ASSERT_EQ(amf_pictures.size(), plain_pictures.size());
    for (size_t i = 0; i < amf_pictures.size(); ++i) {
        EXPECT_EQ(amf_pictures[i].rtp, plain_pictures[i].rtp);
        EXPECT_EQ(amf_pictures[i].luma, plain_pictures[i].luma);
        EXPECT_EQ(amf_pictures[i].qp, plain_pictures[i].qp);
    }
    // Compares the text and not the pointers: the mixin must not alter the name that the plain
    // decoder reports.
    EXPECT_STREQ(amf.ImplementationName(), plain.ImplementationName());

    // The registry's AMF decoders: this FFmpeg build has none, so nothing is decoded and nothing ends the process.
    const auto av1_units = test::encode("libaom-av1", 64, 64, 1, {{"usage", "realtime"}, {"cpu-used", "8"}});
    // The loop below reads the first AV1 unit, so an empty result has to stop the test here.
    ASSERT_FALSE(av1_units.empty());
    for (const char* name : {"h264_amf", "av1_amf"}) {
        SCOPED_TRACE(name);
        if (avcodec_find_decoder_by_name(name)) {
            std::cout << "skipped " << name << ": this FFmpeg build has it\n";
            continue;
        }
        const bool is_h264 = std::string(name) == "h264_amf";
        velmora_test::Recording_Sink log;
        auto decoder = is_h264 ? create_h264_decoder(described(name)) : create_av1_decoder(described(name));
        ASSERT_NE(decoder, nullptr);
        test::RecordingCallback callback;
        decoder->Configure(settings);
        decoder->RegisterDecodeCompleteCallback(&callback);
        // The result of Configure is not looked at; the failure must show when a unit is decoded.
        // The unit itself is a valid one of the right codec, so the missing decoder is the only
        // reason left for the refusal.
        EXPECT_EQ(decoder->Decode(test::image_of(is_h264 ? units[0] : av1_units[0], 0, 64, 64), false, 0),
                  webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED);
        // The sink was there before the decoder was made, so exactly one line means that the
        // failed lookup is reported once over creation, Configure and Decode together.
        EXPECT_EQ(test::count_lines(log, std::string("Failed to find decoder with name:") + name,
                                    logging::LogLevel_WARNING),
                  1);
        EXPECT_TRUE(callback.pictures.empty());
    }
}

}  // namespace
}  // namespace com::velmora::video::codec
