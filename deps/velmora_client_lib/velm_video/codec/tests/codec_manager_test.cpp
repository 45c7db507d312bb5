#include "velmora_client_lib/velm_video/codec/codec_manager.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"

namespace com::velmora::video::codec {
namespace {

using nlohmann::json;

const AVCodecHWConfig fake_hw_config{};  // only its address is handed on

ProbeHwConfig config(int device_type, int methods, int pixel_format)
{
    return {device_type, methods, pixel_format, &fake_hw_config};
}

// A probe over made-up devices and codecs: it records what it opens and tests, passes the configurations
// `passes` names ("coder/pixel format"), and can be held inside the codec walk until released.
struct FakeProbe {
    std::vector<int> types{AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_QSV, AV_HWDEVICE_TYPE_VAAPI};
    std::set<int> openable{AV_HWDEVICE_TYPE_VAAPI};
    std::vector<ProbeCodec> codecs;
    std::set<std::string> passes;
    json options = json::object();  // the option document of every coder found

    std::mutex mutex;
    std::vector<int> opened;
    std::vector<std::string> tested;
    std::atomic<int> walks{0};
    std::promise<void> entered;
    std::shared_future<void> release;  // when valid, the codec walk waits for it

    static std::string key(const std::string& name, int format)
    {
        const char* text = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
        return name + "/" + (text ? text : "none");
    }

    HwProbeSource source()
    {
        return {[this] {
                    ++walks;
                    return types;
                },
                [this](int type) -> AVBufferRef* {
                    std::lock_guard guard(mutex);
                    opened.push_back(type);
                    return openable.count(type) ? av_buffer_alloc(1) : nullptr;
                },
                [this] {
                    if (release.valid()) {
                        entered.set_value();
                        release.wait();
                    }
                    return codecs;
                },
                [this](const ProbeCodec& codec, AVBufferRef* device, const ProbeHwConfig& c, int width,
                       int height) -> std::shared_ptr<CoderInfo> {
                    EXPECT_NE(device, nullptr);
                    EXPECT_EQ(width, 1920);
                    EXPECT_EQ(height, 1080);
                    const auto k = key(codec.name, c.pixel_format);
                    {
                        std::lock_guard guard(mutex);
                        tested.push_back(k);
                    }
                    if (!passes.count(k)) return nullptr;
                    return std::make_shared<CoderInfo>(codec.name, codec.name + " (Hardware)", true, c.config,
                                                       c.pixel_format, std::vector<int>{c.pixel_format}, options,
                                                       options, options, std::vector<std::string>{});
                }};
    }
};

ProbeCodec h264_encoder(const std::string& name) { return {nullptr, name, kCodecIdH264, true, {}}; }

std::shared_ptr<FFmpegCodecManager> probed(FakeProbe& probe, json settings = json::object())
{
    auto manager = std::make_shared<FFmpegCodecManager>(probe.source());
    manager->Init(std::move(settings));
    manager->WaitForProbe();
    return manager;
}

json software_only_direction()
{
    json direction = json::object();
    for (const char* codec : {"av1", "vp8", "vp9"})
        direction[codec] = {
            {"coders",
             {{"software", {{"defaultOptions", json::object()}, {"longName", "Internal (Software)"}, {"name", "software"}}}}},
            {"id", codec},
            {"preferred", "software"}};
    return direction;
}

TEST(CodecManagerProbe, RegistersEachCodecsFirstPassingConfigurationInScoreOrder)
{
    const int vaapi = AV_HWDEVICE_TYPE_VAAPI, qsv = AV_HWDEVICE_TYPE_QSV;
    FakeProbe probe;
    auto encoder = h264_encoder("h264_vaapi");
    encoder.configs = {config(qsv, 1, AV_PIX_FMT_YUV420P),  // no device of that type
                       config(vaapi, 0, AV_PIX_FMT_YUV420P),  // neither device nor frames context
                       config(vaapi, 1, AV_PIX_FMT_NV12), config(vaapi, 1, AV_PIX_FMT_YUV420P),
                       config(vaapi, 3, AV_PIX_FMT_VAAPI)};
    ProbeCodec decoder{nullptr, "h264_hwdec", kCodecIdH264, false,
                       {config(vaapi, 1, AV_PIX_FMT_YUV420P), config(vaapi, 1, AV_PIX_FMT_NV12)}};
    ProbeCodec av1{nullptr, "av1_hwenc", kCodecIdAv1, true,
                   {config(vaapi, 1, AV_PIX_FMT_NV12), config(vaapi, 1, AV_PIX_FMT_YUV420P)}};
    ProbeCodec unusable{nullptr, "av1_qsvdec", kCodecIdAv1, false, {config(qsv, 2, AV_PIX_FMT_NV12)}};
    probe.codecs = {encoder, decoder, av1, unusable};
    // Both device-context configurations of the encoder would pass, but the frames-context one goes first.
    probe.passes = {"h264_vaapi/vaapi", "h264_vaapi/yuv420p", "h264_vaapi/nv12"};

    velmora_test::Recording_Sink log;
    auto manager = probed(probe);

    EXPECT_EQ(probe.opened, (std::vector<int>{vaapi, qsv}));  // each type once
    EXPECT_EQ(probe.tested, (std::vector<std::string>{"h264_vaapi/vaapi", "h264_hwdec/nv12", "h264_hwdec/yuv420p",
                                                      "av1_hwenc/yuv420p", "av1_hwenc/nv12"}));
    const auto debug = logging::LogLevel_DEBUG;
    EXPECT_EQ(test::count_lines(log, "Testing encoder h264_vaapi with device type vaapi and hw pixel format vaapi", debug), 1);
    EXPECT_EQ(test::count_lines(log, ">> Found encoder h264_vaapi with device type vaapi and hw pixel format vaapi", debug), 1);
    EXPECT_EQ(test::count_lines(log, ">> Found ", debug), 1);
    EXPECT_EQ(test::count_lines(log, "Codec av1_qsvdec does not support any hardware configurations, skipping", debug), 1);
    EXPECT_EQ(test::count_lines(log, "FFmpegCodecManager initialized in ", debug), 1);

    const auto chosen = manager->GetCoder(kCodecIdH264, true);
    ASSERT_TRUE(chosen.has_value() && *chosen);
    EXPECT_EQ((*chosen)->name, "h264_vaapi");
    EXPECT_EQ((*chosen)->sw_pixel_format, AV_PIX_FMT_VAAPI);
    EXPECT_EQ((*chosen)->hw_config, &fake_hw_config);
    EXPECT_FALSE(manager->GetCoder(kCodecIdH264, false).has_value());  // the decoder passed nowhere
    EXPECT_EQ((*manager->GetCoder(kCodecIdAv1, true))->name, "software");
}

TEST(CodecManagerChoice, RanksByThePreferenceListAndHonoursUsablePreferredCoders)
{
    FakeProbe probe;
    for (const char* name : {"h264_nvenc", "h264_qsv", "h264_vaapi"}) {
        auto codec = h264_encoder(name);
        codec.configs = {config(AV_HWDEVICE_TYPE_VAAPI, 1, AV_PIX_FMT_NV12)};
        probe.codecs.push_back(codec);
        probe.passes.insert(std::string(name) + "/nv12");
    }
    auto manager = probed(probe);
    manager->SetOpenH264Enabled(true);

    const auto h264_preferred = [](json preferred) { return json{{"encoders", {{"h264", {{"preferred", preferred}}}}}}; };
    struct Case {
        const char* what;
        json settings;
        const char* chosen;
        size_t listed = 4;  // coders in the capability document
    } cases[] = {
        {"unlisted coders rank first (\"*\")", json::object(), "h264_nvenc"},
        {"a registered preferred coder", h264_preferred("h264_vaapi"), "h264_vaapi"},
        {"a software preferred coder", h264_preferred("openh264"), "openh264"},
        {"an unregistered preferred coder", h264_preferred("libx264"), "h264_nvenc"},
        {"a preferred coder that is no text", h264_preferred(5), "h264_nvenc"},
        {"no hardware", {{"supportHw", false}}, "openh264", 1},
        {"a hardware preferred coder without hardware",
         {{"supportHw", false}, {"encoders", {{"h264", {{"preferred", "h264_qsv"}}}}}}, "openh264", 1},
        {"a hardware switch that is no boolean", {{"supportHw", "no"}}, "h264_nvenc"},
        {"settings that are no object", json::array({false}), "h264_nvenc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->SetUserSettings(c.settings);
        const auto chosen = manager->GetCoder(kCodecIdH264, true);
        ASSERT_TRUE(chosen.has_value() && *chosen);
        EXPECT_EQ((*chosen)->name, c.chosen);
        const json h264 = manager->codec_capabilities_json()["encoders"]["h264"];
        EXPECT_EQ(h264["preferred"], c.chosen);
        EXPECT_EQ(h264["coders"].size(), c.listed);
    }
}

TEST(CodecManagerDocument, OnThisMachineOnlySoftwareCodersAndOpenH264WhileEnabled)
{
    velmora_test::Recording_Sink log;
    auto manager = std::make_shared<FFmpegCodecManager>();
    std::mutex mutex;
    std::vector<json> reported;
    manager->SetCodersChangedCallback([&](json document) {
        std::lock_guard guard(mutex);
        reported.push_back(std::move(document));
    });
    const json before = manager->codec_capabilities_json();
    EXPECT_EQ(before, (json{{"encoders", json::object()}, {"decoders", json::object()}}));

    manager->Init(json::object());
    manager->WaitForProbe();
    manager->WaitForProbe();  // already joined: returns at once
    const json software{{"encoders", software_only_direction()}, {"decoders", software_only_direction()}};
    EXPECT_EQ(manager->codec_capabilities_json(), software);
    EXPECT_EQ(test::count_lines(log, "FFmpegCodecManager initialized in ", logging::LogLevel_DEBUG), 1);
    EXPECT_EQ(test::count_lines(log, "AVCodec Version: " + std::to_string(avcodec_version()) + " license: ",
                                logging::LogLevel_DEBUG),
              1);
    EXPECT_FALSE(manager->GetCoder(kCodecIdH264, true).has_value());
    {
        std::lock_guard guard(mutex);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], software);
    }

    manager->SetOpenH264Enabled(true);
    manager->SetOpenH264Enabled(true);
    json with = software;
    with["encoders"]["h264"] = {{"coders",
                                 {{"openh264",
                                   {{"defaultOptions", json::object()},
                                    {"longName", "Cisco H264 Encoder (Software)"},
                                    {"name", "openh264"}}}}},
                                {"id", "h264"},
                                {"preferred", "openh264"}};
    with["decoders"]["h264"] = with["encoders"]["h264"];
    with["decoders"]["h264"]["coders"]["openh264"]["longName"] = "Cisco H264 Decoder (Software)";
    EXPECT_EQ(manager->codec_capabilities_json(), with);

    manager->SetOpenH264Enabled(false);
    const json empty_h264{{"coders", json::object()}, {"id", "h264"}, {"preferred", ""}};
    EXPECT_EQ(manager->codec_capabilities_json()["encoders"]["h264"], empty_h264);
    EXPECT_EQ(manager->codec_capabilities_json()["decoders"]["h264"], empty_h264);
    const auto none = manager->GetCoder(kCodecIdH264, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, nullptr);
    std::lock_guard guard(mutex);
    ASSERT_EQ(reported.size(), 4u);  // the probe's end and each switch, the repeated one too
    EXPECT_EQ(reported[1], with);
    EXPECT_EQ(reported[2], with);
}

TEST(CodecManagerLifetime, AnswersNothingWhileProbingAndAppliesSettingsForCodersFoundLater)
{
    FakeProbe probe;
    auto codec = h264_encoder("h264_vaapi");
    codec.configs = {config(AV_HWDEVICE_TYPE_VAAPI, 1, AV_PIX_FMT_NV12)};
    probe.codecs = {codec};
    probe.passes = {"h264_vaapi/nv12"};
    probe.options = {{"qp", {{"type", "int"}, {"value", 20}, {"defaultValue", 20}}}};
    std::promise<void> release;
    probe.release = release.get_future().share();

    auto manager = std::make_shared<FFmpegCodecManager>(probe.source());
    manager->Init(json::object());
    probe.entered.get_future().wait();
    for (int id : {kCodecIdH264, kCodecIdVp8, kCodecIdVp9, kCodecIdAv1})
        EXPECT_FALSE(manager->GetCoder(id, true).has_value());
    // Registered so far, but nothing chosen yet.
    EXPECT_EQ(manager->codec_capabilities_json()["encoders"]["vp8"]["preferred"], "");

    // The coder is not registered yet; its values wait in the settings. A codec name that no codec has
    // changes nothing.
    manager->SetUserSettings({{"encoders",
                               {{"h264", {{"coders", {{"h264_vaapi", {{"qp", 31}}}, {"absent", {{"qp", 1}}}}}}},
                                {"hevc", {{"coders", {{"software", {{"qp", 2}}}}}}}}}});
    release.set_value();
    manager->WaitForProbe();
    auto chosen = *manager->GetCoder(kCodecIdH264, true);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->merged_options["qp"]["value"], 31);
    EXPECT_EQ(chosen->visible_options["qp"]["value"], 31);
    EXPECT_EQ(chosen->visible_options["qp"]["defaultValue"], 20);
    EXPECT_EQ(manager->codec_capabilities_json()["encoders"]["h264"]["coders"]["h264_vaapi"]["defaultOptions"]["qp"]["value"], 31);

    manager->SetUserSettings({{"encoders", {{"h264", {{"coders", {{"h264_vaapi", {{"qp", "high"}}}}}}}}}});
    // A description handed out is never written again, since coders copy its options without the manager's
    // lock: the new values come in the description chosen from now on.
    EXPECT_EQ(chosen->merged_options["qp"]["value"], 31);
    auto changed = *manager->GetCoder(kCodecIdH264, true);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(changed, chosen);
    EXPECT_EQ(changed->name, "h264_vaapi");
    EXPECT_EQ(changed->merged_options["qp"]["value"], 20);  // a text for an integer: back to the default
    EXPECT_EQ(changed->visible_options["qp"]["value"], 20);
    // Settings that change nothing keep the description.
    manager->SetUserSettings({{"encoders", {{"h264", {{"coders", {{"h264_vaapi", {{"qp", "high"}}}}}}}}}});
    EXPECT_EQ(*manager->GetCoder(kCodecIdH264, true), changed);
}

TEST(CodecManagerLifetime, TheProbeKeepsTheManagerAliveUntilItEnds)
{
    FakeProbe probe;
    std::promise<void> release;
    probe.release = release.get_future().share();
    auto manager = std::make_shared<FFmpegCodecManager>(probe.source());
    manager->Init(json::object());
    probe.entered.get_future().wait();
    std::weak_ptr<FFmpegCodecManager> weak = manager;
    manager.reset();
    EXPECT_FALSE(weak.expired());
    release.set_value();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!weak.expired() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(weak.expired());
}

TEST(CodecManagerLifetime, ALaterInitOnlyLogsTheVersionAgain)
{
    FakeProbe probe;
    velmora_test::Recording_Sink log;
    auto manager = probed(probe);
    manager->Init({{"supportHw", false}, {"encoders", {{"vp8", {{"preferred", "x"}}}}}});
    manager->WaitForProbe();
    EXPECT_EQ(probe.walks.load(), 1);
    EXPECT_EQ(test::count_lines(log, "AVCodec Version: ", logging::LogLevel_DEBUG), 2);
    EXPECT_EQ(manager->codec_capabilities_json()["encoders"], software_only_direction());
}

void log_through_ffmpeg(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ffmpeg_log_callback(nullptr, level, format, arguments);
    va_end(arguments);
}

TEST(CodecManagerFFmpegLog, PassesLevelsUpToInfoWithoutTheTrailingNewline)
{
    struct Case {
        int level;
        const char* logged;  // null: dropped
    } cases[] = {
        {AV_LOG_PANIC, "m 0"}, {AV_LOG_ERROR, "m 16"}, {AV_LOG_WARNING, "m 24"},
        {AV_LOG_INFO, "m 32"}, {AV_LOG_VERBOSE, nullptr}, {AV_LOG_DEBUG, nullptr}, {AV_LOG_TRACE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        velmora_test::Recording_Sink log;
        log_through_ffmpeg(c.level, "m %d\n", c.level);
        const auto lines = log.messages(logging::LogLevel_DEBUG, "");
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.logged);
    }
    velmora_test::Recording_Sink log;
    log_through_ffmpeg(AV_LOG_INFO, "%s", std::string(2000, 'x').c_str());
    ASSERT_EQ(log.messages(logging::LogLevel_DEBUG, "").size(), 1u);
    EXPECT_EQ(log.messages(logging::LogLevel_DEBUG, "")[0], std::string(1023, 'x'));
}

}  // namespace
}  // namespace com::velmora::video::codec
