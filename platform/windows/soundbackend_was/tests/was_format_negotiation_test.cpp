// The shared-mode format negotiation against a scripted audio client, and the format an opened stream reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"
#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/common/was_format_negotiation.h"

namespace com::velmora::audio::was {
namespace {

Wave_Format_Extensible float_mix(uint16_t channels = 2, uint32_t rate = 44100)
{
    Wave_Format_Extensible f{};
    f.format = {WAVE_TAG_EXTENSIBLE, channels, rate, rate * channels * 4u, static_cast<uint16_t>(channels * 4), 32, 22};
    f.valid_bits_per_sample = 32;
    f.channel_mask = channels == 2 ? 3u : 0x3Fu;
    f.sub_format = kSubtypeFloat;
    return f;
}

Wave_Format pcm(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = WAVE_TAG_PCM)
{
    return {tag, channels, rate, rate * channels * bits / 8u, static_cast<uint16_t>(channels * bits / 8), bits, 0};
}

// An audio client whose engine answers Initialize from a script; every attempt is recorded as
// "<rate>/<bits>/<channels>/<pcm|float|ext-pcm|ext-float>".
class Scripted_Client final : public I_Negotiation_Client {
public:
    explicit Scripted_Client(Wave_Format_Extensible mix) : m_mix(mix) { reread_mix_format(); }

    std::function<uint32_t(const std::string& attempt)> engine = [](const std::string&) { return 0u; };
    uint32_t supported_answer = HR_S_OK;
    std::unique_ptr<Wave_Format_Extensible> closest;
    int32_t reactivate_code = 0;
    std::vector<std::string> attempts;
    std::vector<std::string> logs;
    int reactivations = 0;

    Wave_Format* format() override { return m_format ? &m_format->format : nullptr; }
    uint32_t initialize(uint32_t flags) override
    {
        m_flags = flags;
        attempts.push_back(describe(*format()));
        return engine(attempts.back());
    }
    uint32_t is_format_supported() override
    {
        attempts.push_back("supported? " + describe(*format()));
        if (supported_answer == HR_S_FALSE && closest) m_format = std::make_unique<Wave_Format_Extensible>(*closest);
        return supported_answer;
    }
    int32_t reactivate() override
    {
        ++reactivations;
        return reactivate_code;
    }
    int32_t reread_mix_format() override
    {
        m_format = std::make_unique<Wave_Format_Extensible>(m_mix);
        return 0;
    }
    void free_format() override { m_format.reset(); }
    void log(int32_t level, const std::string& message) override { logs.push_back(std::to_string(level) + " " + message); }
    std::string hresult_text(uint32_t hr) override { return hex_hresult(hr); }
    uint32_t flags() const { return m_flags; }

    static std::string describe(const Wave_Format& f)
    {
        std::string kind = f.format_tag == WAVE_TAG_PCM ? "pcm" : f.format_tag == WAVE_TAG_IEEE_FLOAT ? "float" : "?";
        if (const Wave_Format_Extensible* ext = extensible(&f)) kind = ext->sub_format == kSubtypePcm ? "ext-pcm" : "ext-float";
        return std::to_string(f.samples_per_sec) + "/" + std::to_string(f.bits_per_sample) + "/" +
               std::to_string(f.channels) + "/" + kind;
    }

private:
    Wave_Format_Extensible m_mix;
    std::unique_ptr<Wave_Format_Extensible> m_format;
    uint32_t m_flags = 0;
};

TEST(WasFormatNegotiation, AcceptedMixFormatOpensAfterOneAttempt)
{
    Scripted_Client client(float_mix());
    EXPECT_EQ(negotiate(client, stream_flags(false, true)), 0);
    EXPECT_EQ(client.attempts, std::vector<std::string>{"44100/32/2/ext-float"});
    EXPECT_EQ(client.flags(), 0x88040000u);
    EXPECT_EQ(stream_flags(true, false), 0x00020000u);
}

TEST(WasFormatNegotiation, FloatMixRejectedSkipsTheThirtyTwoBitSteps)
{
    Scripted_Client client(float_mix());
    client.engine = [](const std::string&) { return HR_AUDCLNT_E_UNSUPPORTED_FORMAT; };
    client.supported_answer = HR_S_FALSE;
    client.closest = std::make_unique<Wave_Format_Extensible>(float_mix(2, 48000));
    client.closest->format.bits_per_sample = 24;
    EXPECT_EQ(negotiate(client, 0), SOUNDBACKEND_DEVICE_INITIALIZE);
    EXPECT_EQ(client.attempts, (std::vector<std::string>{"44100/32/2/ext-float", "48000/16/2/ext-pcm", "44100/16/2/ext-pcm",
                                                         "supported? 48000/16/2/ext-pcm", "48000/24/2/ext-float"}));
    EXPECT_EQ(client.reactivations, 4);  // a fresh client after every failed attempt
}

TEST(WasFormatNegotiation, PcmMixWalksTheWholeLadderAndTheDownMix)
{
    Wave_Format_Extensible mix = float_mix(6, 44100);
    mix.format.bits_per_sample = 24;
    mix.sub_format = kSubtypePcm;
    Scripted_Client client(mix);
    client.engine = [](const std::string& attempt) {
        return attempt.find("/2/") != std::string::npos ? HR_S_OK : HR_AUDCLNT_E_UNSUPPORTED_FORMAT;
    };
    EXPECT_EQ(negotiate(client, 0), 0);
    EXPECT_EQ(client.attempts,
              (std::vector<std::string>{"44100/24/6/ext-pcm", "48000/16/6/ext-pcm", "48000/24/6/ext-pcm", "44100/16/6/ext-pcm",
                                        "44100/24/6/ext-pcm", "supported? 48000/16/6/ext-pcm", "48000/16/6/ext-pcm",
                                        "44100/24/2/ext-pcm"}));
    EXPECT_EQ(reinterpret_cast<Wave_Format_Extensible*>(client.format())->channel_mask, 3u);
}

TEST(WasFormatNegotiation, LadderStopsAtTheFirstAcceptedStep)
{
    Scripted_Client client(float_mix());
    client.engine = [](const std::string& attempt) {
        return attempt == "44100/16/2/ext-pcm" ? HR_S_OK : HR_AUDCLNT_E_UNSUPPORTED_FORMAT;
    };
    EXPECT_EQ(negotiate(client, 0), 0);
    EXPECT_EQ(client.attempts.back(), "44100/16/2/ext-pcm");
    EXPECT_EQ(client.attempts.size(), 3u);
}

TEST(WasFormatNegotiation, AccessDeniedAndDeviceInUseEndAtOnce)
{
    const struct {
        uint32_t hr;
        int32_t code;
    } cases[] = {{HR_E_ACCESSDENIED, SOUNDBACKEND_PERMISSIONS},
                 {HR_AUDCLNT_E_DEVICE_IN_USE, SOUNDBACKEND_DEVICE_BUSY},
                 {HR_ERROR_GEN_FAILURE, SOUNDBACKEND_DEVICE_BUSY}};
    for (const auto& c : cases) {
        Scripted_Client client(float_mix());
        client.engine = [&](const std::string&) { return c.hr; };
        EXPECT_EQ(negotiate(client, 0), c.code) << std::hex << c.hr;
        EXPECT_EQ(client.attempts.size(), 1u);
    }
    // Access denied wins even over a failed reset.
    Scripted_Client client(float_mix());
    client.engine = [](const std::string&) { return HR_E_ACCESSDENIED; };
    client.reactivate_code = -123;
    EXPECT_EQ(negotiate(client, 0), SOUNDBACKEND_PERMISSIONS);
}

TEST(WasFormatNegotiation, FailedResetEndsWithItsCode)
{
    Scripted_Client client(float_mix());
    client.engine = [](const std::string&) { return HR_AUDCLNT_E_UNSUPPORTED_FORMAT; };
    client.reactivate_code = -123;
    EXPECT_EQ(negotiate(client, 0), -123);
    EXPECT_EQ(client.format(), nullptr);  // the format is freed with the client
}

TEST(WasFormatNegotiation, UnsupportedSubformatIsNotAttempted)
{
    Wave_Format_Extensible mix = float_mix();
    mix.sub_format.data1 = 0x77;
    Scripted_Client client(mix);
    client.engine = [](const std::string&) { return HR_AUDCLNT_E_UNSUPPORTED_FORMAT; };
    EXPECT_EQ(negotiate(client, 0), SOUNDBACKEND_DEVICE_INITIALIZE);
    EXPECT_EQ(client.attempts.size(), 1u);
    EXPECT_NE(std::find(client.logs.begin(), client.logs.end(), "2 Unsupported subformat"), client.logs.end());
}

TEST(WasReportedFormat, MasksByTagChannelsAndHeadphones)
{
    const Wave_Format_Extensible stereo = float_mix();
    const struct {
        Wave_Format_Extensible format;
        bool headphones;
        int32_t code;
        int32_t mask;
    } cases[] = {
        {stereo, false, 0, 3},
        {stereo, true, 0, 0x30000000},
        {float_mix(6), true, 0, 0x3F},
        {{pcm(2, 48000, 16)}, false, 0, 0x30000000},
        {{pcm(1, 48000, 16)}, false, 0, 0x40000000},
        {{pcm(2, 48000, 32, WAVE_TAG_IEEE_FLOAT)}, false, 0, 0x30000000},
        {{pcm(6, 48000, 16)}, false, -150, 0},
        {{pcm(2, 48000, 64, WAVE_TAG_IEEE_FLOAT)}, false, -151, 0},
        {{pcm(2, 48000, 16, 0x55)}, false, -151, 0},
    };
    for (const auto& c : cases) {
        Reported_Format out;
        std::string problem;
        EXPECT_EQ(report_format(c.format.format, c.headphones, out, problem), c.code) << Scripted_Client::describe(c.format.format);
        if (c.code == 0) {
            EXPECT_EQ(out.channel_mask, c.mask);
            EXPECT_EQ(out.channels, c.format.format.channels);
            EXPECT_EQ(out.bits_per_sample, c.format.format.bits_per_sample);
        }
    }
    Reported_Format out;
    std::string problem;
    report_format(pcm(6, 48000, 16), false, out, problem);
    EXPECT_EQ(problem, "p_wfx->wFormatTag == 1 but channels== 6");
}

}  // namespace
}  // namespace com::velmora::audio::was
