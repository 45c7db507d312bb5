// Decoding against independent encoders: Debian's opusenc and speexenc encode a spoken sentence, the Ogg
// packets go through the decode manager one per 20 ms pull, and the PCM must equal what opusdec and
// speexdec make of the same files.
#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "mock/recording_playback.h"
#include "test_tools.h"
#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "voice_packets.h"

using namespace com::velmora::audio;
namespace fixtures = velmora_test::audio;

namespace {

struct Decoded_Stream {
    fixtures::Samples pcm;
    int32_t channels = 0;
    bool ended = false;
    uint32_t not_decoded = 0;
};

// Feeds the packets one frame ahead of the pulls that play them (the steady state the jitter buffer keeps
// without dropping or inserting frames), then an end marker, and pulls until the marker has played.
Decoded_Stream decode_packets(const fixtures::Packets& packets, uint8_t codec, int32_t channels)
{
    velmora_test::Recording_Playback playback;
    DecodeManager manager(&playback, false, true);
    VoicePlaybackParams params;
    Decoded_Stream out;
    std::shared_ptr<Decode> decoder;
    size_t fed = 0;
    auto feed = [&] {
        velmora_test::Voice v;
        v.id = static_cast<uint16_t>(fed + 1);
        v.codec = codec;
        if (fed < packets.size()) v.data = packets[fed];
        manager.process_incoming_voice(1, velmora_test::voice_packet(v), params);
        if (!decoder) decoder = manager.find_decoder(1, v.client);
        ++fed;
    };
    feed();
    for (size_t pulled = 0; pulled <= packets.size(); ++pulled) {
        if (fed <= packets.size()) feed();
        Decode_Status status;
        int32_t frames = 0, got = channels;
        Decoded_Block block = decoder->decode(status, frames, got);
        out.channels = got;
        out.ended = status.streamEnded;
        if (pulled < packets.size()) {
            out.not_decoded += status.notDecoded ? 1 : 0;
            out.pcm.insert(out.pcm.end(), block.get(), block.get() + decoder->period_samples() * frames * got);
        }
    }
    EXPECT_EQ(decoder->requested_drops(), 0u);
    EXPECT_EQ(decoder->requested_interpolations(), 0u);
    EXPECT_EQ(decoder->unrequested_interpolations(), 0u);
    return out;
}

// Every sample of ours after `skip` (the reference's pre-skip and our fade-in) within 2 of the reference,
// leaving out the last frame, which our decoder fades out before the end marker.
void expect_same_pcm(const fixtures::Samples& ours, const fixtures::Samples& reference, size_t offset, size_t skip,
                     size_t tail)
{
    ASSERT_GT(ours.size(), offset + skip + tail);
    const size_t n = std::min(ours.size() - offset - tail, reference.size());
    ASSERT_GT(n, ours.size() / 2);
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = skip; i < n; ++i) {
        const int diff = std::abs(ours[i + offset] - reference[i]);
        if (diff > worst) {
            worst = diff;
            worst_at = i;
        }
    }
    std::printf("compared %zu samples, largest difference %d at %zu\n", n - skip, worst, worst_at);
    EXPECT_LE(worst, 2) << "at sample " << worst_at;
}

TEST(DecodeReferenceTest, OpusFromOpusencEqualsOpusdec)
{
    std::string missing;
    if (!fixtures::tools_available(&missing)) GTEST_SKIP() << missing << " not installed";
    velmora_test::Temp_Dir dir;
    for (int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const auto wav = fixtures::make_speech(dir.path(), 48000, channels, "speech" + std::to_string(channels) + ".wav");
        const auto opus = dir.path() / "speech.opus";
        const auto reference_path = dir.path() / "reference.raw";
        fixtures::run_checked({"opusenc", "--quiet", "--bitrate", channels == 1 ? "32" : "64", "--framesize", "20",
                               wav.string(), opus.string()});
        fixtures::run_checked({"opusdec", "--quiet", "--no-dither", "--rate", "48000", opus.string(),
                               reference_path.string()});
        const auto stream = fixtures::read_ogg_packets(opus);
        ASSERT_EQ(stream.info["channels"], channels);
        const size_t pre_skip = stream.info["pre_skip"].get<size_t>() * channels;
        const auto ours = decode_packets(stream.packets, channels == 1 ? CODEC_OPUS_VOICE : CODEC_OPUS_MUSIC, channels);
        EXPECT_EQ(ours.channels, channels);
        EXPECT_EQ(ours.not_decoded, 0u);
        EXPECT_TRUE(ours.ended);
        EXPECT_EQ(ours.pcm.size(), stream.packets.size() * 960 * channels);
        // opusdec drops the pre-skip; ours starts with it, faded in over the first 480 frames.
        const size_t fade = 480 * static_cast<size_t>(channels);
        expect_same_pcm(ours.pcm, fixtures::read_pcm16(reference_path), pre_skip,
                        fade > pre_skip ? fade - pre_skip : 0, 960 * channels);
    }
}

TEST(DecodeReferenceTest, SpeexFromSpeexencEqualsSpeexdec)
{
    std::string missing;
    if (!fixtures::tools_available(&missing)) GTEST_SKIP() << missing << " not installed";
    velmora_test::Temp_Dir dir;
    const struct {
        int32_t rate;
        const char* mode;
        uint8_t codec;
        size_t frame;
    } cases[] = {{8000, "-n", CODEC_SPEEX_NARROWBAND, 160}, {16000, "-w", CODEC_SPEEX_WIDEBAND, 320},
                 {32000, "-u", CODEC_SPEEX_ULTRAWIDEBAND, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto wav = fixtures::make_speech(dir.path(), c.rate, 1, "speech" + std::to_string(c.rate) + ".wav");
        const auto spx = dir.path() / "speech.spx";
        const auto reference_path = dir.path() / "reference.raw";
        fixtures::run_checked({"speexenc", c.mode, "--quality", "8", wav.string(), spx.string()});
        fixtures::run_checked({"speexdec", spx.string(), reference_path.string()});
        const auto stream = fixtures::read_ogg_packets(spx);
        ASSERT_EQ(stream.info["frames_per_packet"], 1);
        const auto ours = decode_packets(stream.packets, c.codec, 1);
        EXPECT_EQ(ours.not_decoded, 0u);
        EXPECT_TRUE(ours.ended);
        const auto reference = fixtures::read_pcm16(reference_path);
        // speexdec cuts the decoder's look-ahead off the start; find that offset by cross-correlation.
        const int64_t offset = fixtures::delay(reference, ours.pcm, 2000);
        std::printf("speexdec offset %lld samples\n", static_cast<long long>(offset));
        ASSERT_GE(offset, 0);
        const size_t fade = c.rate == 8000 ? 80 : c.rate == 16000 ? 160 : 480;
        const size_t skip = fade > static_cast<size_t>(offset) ? fade - static_cast<size_t>(offset) : 0;
        expect_same_pcm(ours.pcm, reference, static_cast<size_t>(offset), skip, c.frame);
    }
}

}  // namespace
