#include <gtest/gtest.h>

#include <opus.h>
#include <speex/speex.h>

#include "audio_fixtures.h"
#include "mock/fake_celt_library.h"
#include "recording_log_sink.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/encode_celt.h"
#include "velm_audio/velm_audio/private/encode_opus.h"
#include "velm_audio/velm_audio/private/encode_speex.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmora_client_lib/src/client_error_codes.h"

using namespace com::velmora::audio;
namespace fixtures = velmora_test::audio;

namespace {

std::string info(const Encode_Base& e, const std::string& name)
{
    std::string value = "untouched";
    EXPECT_EQ(e.get_info(name, value), 0u) << name;
    return value;
}

std::unique_ptr<Encode_Base> make(int32_t codec, uint32_t quality, const Celt_Library* celt = nullptr)
{
    int32_t error = -1;
    std::unique_ptr<Encode_Base> e;
    if (is_speex_codec(codec)) return std::make_unique<EncodeSpeex>(1, codec, quality);
    if (codec == CODEC_CELT_MONO) e = std::make_unique<EncodeCELT>(1, codec, quality, error, *celt);
    else e = std::make_unique<EncodeOPUS>(1, codec, quality, error);
    EXPECT_EQ(error, 0);
    return e;
}

// A frame of a 440 Hz tone with some noise, for packet sizes.
std::vector<int16_t> frame(const Encode_Base& e, int index = 0)
{
    const size_t n = static_cast<size_t>(e.get_frame_size() * e.get_channels());
    std::vector<int16_t> pcm(n);
    uint32_t noise = 12345u + static_cast<uint32_t>(index);
    for (size_t i = 0; i < n; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double t = static_cast<double>(index * n + i) / e.get_channels() / e.get_sample_rate();
        pcm[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + static_cast<int16_t>(noise >> 20) - 2048);
    }
    return pcm;
}

TEST(EncodersTest, FixedPropertiesOfEveryCodec)
{
    velmora_test::Fake_Celt_Library celt;
    const struct {
        int32_t codec, rate, frame, channels;
        bool voice, constant;
        const char* name;
    } cases[] = {
        {CODEC_SPEEX_NARROWBAND, 8000, 160, 1, true, true, "Speex 8kHz Encoder"},
        {CODEC_SPEEX_WIDEBAND, 16000, 320, 1, true, true, "Speex 16kHz Encoder"},
        {CODEC_SPEEX_ULTRAWIDEBAND, 32000, 640, 1, true, true, "Speex 32kHz Encoder"},
        {CODEC_CELT_MONO, 48000, 960, 1, true, true, "CELT Mono 48kHz"},
        {CODEC_OPUS_VOICE, 48000, 960, 1, true, false, "OPUS Voice"},
        {CODEC_OPUS_MUSIC, 48000, 960, 2, false, false, "OPUS Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = make(c.codec, 5, &celt);
        EXPECT_EQ(e->codec, c.codec);
        EXPECT_EQ(e->get_sample_rate(), c.rate);
        EXPECT_EQ(e->get_frame_size(), c.frame);
        EXPECT_EQ(e->get_channels(), c.channels);
        EXPECT_EQ(e->get_sample_bits(), 16);
        EXPECT_EQ(e->is_voice(), c.voice);
        EXPECT_EQ(e->has_constant_bitrate(), c.constant);
        EXPECT_EQ(info(*e, "name"), c.name);
        EXPECT_EQ(info(*e, "quality"), "5");

        std::string value = "untouched";
        EXPECT_EQ(e->get_info("Bitrate", value), static_cast<uint32_t>(com::velmora::ERROR_sound_internal_encoder));
        EXPECT_EQ(value, "untouched");

        e->set_quality(15);
        EXPECT_EQ(info(*e, "quality"), "10");
        EXPECT_FALSE(e->encode(frame(*e).data()).empty());
        EXPECT_TRUE(e->encode(nullptr).empty());  // end of a transmission
    }
}

TEST(EncodersTest, OpusBitratesFollowTheQuality)
{
    const struct {
        int32_t codec;
        uint32_t quality;
        int32_t request;
        const char* bitrate;
        size_t most_bytes;
    } cases[] = {
        {CODEC_OPUS_VOICE, 0, 4096, "25600", 11},
        {CODEC_OPUS_VOICE, 10, 45056, "281600", 3840},
        {CODEC_OPUS_MUSIC, 0, 7200, "45000", 3840},
        {CODEC_OPUS_MUSIC, 10, 79200, "495000", 3840},
    };
    for (const auto& c : cases) {
        int32_t error = -1;
        EncodeOPUS e(1, c.codec, c.quality, error);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(e.library_bitrate(), c.request) << c.request;
        EXPECT_EQ(info(e, "bitrate"), c.bitrate);
        for (int f = 0; f < 10; ++f) {
            const auto packet = e.encode(frame(e, f).data());
            EXPECT_FALSE(packet.empty());
            EXPECT_LE(packet.size(), c.most_bytes);
        }
    }
}

TEST(EncodersTest, SpeexBitrateComesFromTheLibrary)
{
    EncodeSpeex e(1, CODEC_SPEEX_WIDEBAND, 8);
    void* reference = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    int q = 8;
    speex_encoder_ctl(reference, SPEEX_SET_QUALITY, &q);
    int bitrate = 0;
    speex_encoder_ctl(reference, SPEEX_GET_BITRATE, &bitrate);
    speex_encoder_destroy(reference);
    EXPECT_EQ(info(e, "bitrate"), std::to_string(bitrate));
    // Constant bitrate: every packet of a quality has one size.
    const size_t size = e.encode(frame(e, 0).data()).size();
    for (int f = 1; f < 5; ++f) EXPECT_EQ(e.encode(frame(e, f).data()).size(), size);
    EXPECT_NEAR(static_cast<double>(size * 8 * 50), bitrate, 400.0);  // whole bytes per 20 ms
}

// Setting the current quality again must not reset the codec: the packets continue exactly as if nothing
// had happened, whereas a real change restarts the encoder.
TEST(EncodersTest, SameQualityLeavesTheOpusStateAlone)
{
    auto run = [](int action) {
        int32_t error = -1;
        EncodeOPUS e(1, CODEC_OPUS_VOICE, 6, error);
        std::vector<std::vector<uint8_t>> packets;
        for (int f = 0; f < 6; ++f) {
            if (f == 3 && action == 1) e.set_quality(6);
            if (f == 3 && action == 2) {
                e.set_quality(7);
                e.set_quality(6);
            }
            packets.push_back(e.encode(frame(e, f).data()));
        }
        return packets;
    };
    const auto untouched = run(0);
    EXPECT_EQ(run(1), untouched);
    EXPECT_NE(run(2), untouched);
}

TEST(EncodersTest, CeltPacketSizeFollowsTheQualityTable)
{
    velmora_test::Fake_Celt_Library celt;
    velmora_test::Recording_Sink sink;
    int32_t error = -1;
    EncodeCELT e(9, CODEC_CELT_MONO, 9, error, celt);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(e.encode(frame(e).data()).size(), 160u);
    EXPECT_EQ(info(e, "bitrate"), "8000");
    const size_t expected[] = {80, 80, 100, 100, 100, 120, 120, 120, 120, 160, 240};
    for (uint32_t q = 0; q <= 10; ++q) {
        e.set_quality(q);
        EXPECT_EQ(e.encode(frame(e).data()).size(), expected[q]) << q;
    }
    EXPECT_TRUE(e.encode(nullptr).empty());
    EXPECT_EQ(celt.resets, 1);

    celt.encode_result_override = 17;  // the library writes fewer bytes than asked
    EXPECT_TRUE(e.encode(frame(e).data()).empty());
    EXPECT_EQ(sink.messages(1, "EncodeCelt"), std::vector<std::string>{"Failed to encode"});
}

TEST(EncodersTest, CeltWithoutALibraryFailsAtCreation)
{
    velmora_test::Recording_Sink sink;
    int32_t error = -1;
    EncodeCELT e(42, CODEC_CELT_MONO, 5, error);
    EXPECT_EQ(error, static_cast<int32_t>(com::velmora::ERROR_not_implemented));
    const auto entries = sink.snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Failed to initialise Mode");
    EXPECT_EQ(entries[0].channel, "EncodeCelt");
    EXPECT_EQ(entries[0].logId, 42u);
}

// Our packets, decoded by plain library calls, against the input: speech made by espeak-ng, compared after
// band-limiting both and aligning them by cross-correlation.
struct Round_Trip {
    fixtures::Samples input;
    fixtures::Samples decoded;
};

Round_Trip opus_round_trip(const fixtures::Samples& speech)
{
    int32_t error = -1;
    EncodeOPUS e(1, CODEC_OPUS_VOICE, 10, error);
    OpusDecoder* d = opus_decoder_create(48000, 1, &error);
    Round_Trip r;
    std::vector<int16_t> pcm(960);
    for (size_t at = 0; at + 960 <= speech.size(); at += 960) {
        const auto packet = e.encode(speech.data() + at);
        EXPECT_EQ(opus_decode(d, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 960, 0), 960);
        r.input.insert(r.input.end(), speech.begin() + static_cast<ptrdiff_t>(at), speech.begin() + static_cast<ptrdiff_t>(at + 960));
        r.decoded.insert(r.decoded.end(), pcm.begin(), pcm.end());
    }
    opus_decoder_destroy(d);
    return r;
}

Round_Trip speex_round_trip(const fixtures::Samples& speech)
{
    EncodeSpeex e(1, CODEC_SPEEX_WIDEBAND, 10);
    void* d = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    speex_bits_init(&bits);
    Round_Trip r;
    std::vector<int16_t> pcm(320);
    for (size_t at = 0; at + 320 <= speech.size(); at += 320) {
        auto packet = e.encode(speech.data() + at);
        speex_bits_read_from(&bits, reinterpret_cast<char*>(packet.data()), static_cast<int>(packet.size()));
        EXPECT_EQ(speex_decode_int(d, &bits, pcm.data()), 0);
        r.input.insert(r.input.end(), speech.begin() + static_cast<ptrdiff_t>(at), speech.begin() + static_cast<ptrdiff_t>(at + 320));
        r.decoded.insert(r.decoded.end(), pcm.begin(), pcm.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(d);
    return r;
}

TEST(EncodersTest, EncodedSpeechCorrelatesWithTheInput)
{
    std::string missing;
    if (!fixtures::tools_available(&missing)) GTEST_SKIP() << missing << " not installed";
    velmora_test::Temp_Dir dir;

    const auto opus_speech = fixtures::read_wave(fixtures::make_speech(dir.path(), 48000)).samples;
    const auto opus = opus_round_trip(opus_speech);
    const auto opus_corr = fixtures::correlation(opus.input, opus.decoded, 48000, 8000.0);
    std::printf("Opus voice q10: correlation %.3f at lag %lld\n", opus_corr.value, static_cast<long long>(opus_corr.lag));
    EXPECT_GE(opus_corr.value, 0.8);

    const auto speex_speech = fixtures::read_wave(fixtures::make_speech(dir.path(), 16000, 1, "wide.wav")).samples;
    const auto speex = speex_round_trip(speex_speech);
    const auto speex_corr = fixtures::correlation(speex.input, speex.decoded, 16000, 7000.0);
    std::printf("Speex wideband q10: correlation %.3f at lag %lld\n", speex_corr.value,
                static_cast<long long>(speex_corr.lag));
    EXPECT_GE(speex_corr.value, 0.7);
}

}  // namespace
