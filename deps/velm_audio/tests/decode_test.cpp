// The decode manager and its decoders. The CELT codec id runs through a fake library that decodes a
// constant level and records each packet it is given, which shows the order, size and concealment of
// frames without depending on a real codec's output.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "mock/fake_celt_library.h"
#include "mock/manual_audio_clock.h"
#include "mock/recording_playback.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/encode_opus.h"
#include "velm_audio/velm_audio/private/encode_speex.h"
#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velm_audio/velm_audio_common/decode_manager_seam.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "voice_packets.h"

using namespace com::velmora::audio;
using velmora_test::Voice;
using velmora_test::voice_packet;

namespace {

constexpr uint64_t kConnection = 1;

std::vector<uint8_t> frame_bytes(uint8_t value, size_t size = 40) { return std::vector<uint8_t>(size, value); }

Voice celt_voice(uint16_t id, uint8_t value, uint16_t client = 7)
{
    Voice v;
    v.id = id;
    v.client = client;
    v.codec = CODEC_CELT_MONO;
    v.data = frame_bytes(value);
    return v;
}

Voice end_marker(uint16_t id, uint8_t codec = CODEC_CELT_MONO, uint16_t client = 7)
{
    Voice v;
    v.id = id;
    v.client = client;
    v.codec = codec;
    return v;
}

struct Pulled {
    std::vector<int16_t> samples;
    Decode_Status status;
    int32_t frames = 0;
    int32_t channels = 0;
};

// One decode manager with a manual clock, the fake CELT library and a recording playback.
struct Harness {
    Decode_Options options()
    {
        Decode_Options o;
        o.clock = clock;
        o.celt = &celt;
        return o;
    }

    bool feed(const Voice& v, uint64_t connection = kConnection)
    {
        return manager.process_incoming_voice(connection, voice_packet(v), params);
    }

    std::shared_ptr<Decode> decoder(int32_t key = 7) { return manager.find_decoder(kConnection, key); }

    static Pulled pull(Decode& d, int32_t channels = 1)
    {
        Pulled p;
        p.channels = channels;
        Decoded_Block block = d.decode(p.status, p.frames, p.channels);
        const size_t n = static_cast<size_t>(d.period_samples()) * p.frames * p.channels;
        p.samples.assign(block.get(), block.get() + n);
        return p;
    }

    // The first byte of every packet the fake CELT decoder saw (-1 for a concealment).
    std::vector<int> decoded_order() const
    {
        std::vector<int> out;
        for (const auto& d : celt.decoded) out.push_back(d.concealed ? -1 : d.data.at(0));
        return out;
    }

    std::shared_ptr<velmora_test::Manual_Audio_Clock> clock = std::make_shared<velmora_test::Manual_Audio_Clock>();
    velmora_test::Fake_Celt_Library celt;
    velmora_test::Recording_Playback playback;
    DecodeManager manager{&playback, false, true, options()};
    VoicePlaybackParams params;
    velmora_test::Recording_Sink sink;
};

class DecodeManagerTest : public ::testing::Test, public Harness {};

TEST_F(DecodeManagerTest, FirstPacketRegistersTheSenderWithItsSettings)
{
    params.volumeModifier = -45.0;
    params.prioritySpeaker = 1;
    params.connectionDelay = 10.0;
    params.senderDelay = 20.0;
    EXPECT_TRUE(feed(celt_voice(100, 1)));
    EXPECT_DOUBLE_EQ(params.volumeModifier, -30.0);
    ASSERT_EQ(playback.calls.size(), 1u);
    const auto& call = playback.calls[0];
    EXPECT_EQ(call.connection_id, kConnection);
    EXPECT_EQ(call.sender_key, 7);
    EXPECT_TRUE(call.is_priority);
    EXPECT_FLOAT_EQ(call.volume_db, -30.0f);
    EXPECT_EQ(call.prebuffer_ms, 80);
    EXPECT_EQ(call.decoder.lock(), decoder());

    // A known sender only queues; nothing is registered again.
    EXPECT_FALSE(feed(celt_voice(101, 2)));
    EXPECT_EQ(playback.calls.size(), 1u);
    EXPECT_EQ(decoder()->queued_packets(), 2u);
}

TEST_F(DecodeManagerTest, PrebufferAndVolumeLimits)
{
    const struct {
        double connection, sender, volume;
        int32_t prebuffer;
        double written_volume;
    } cases[] = {
        {100.0, 0.0, 50.0, 250, 40.0},
        {0.0, 12.6, 0.0, 50, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 0.0, 0, 0.0},
        {-5.0, -1.0, 0.0, 0, 0.0},
    };
    uint16_t client = 1;
    for (const auto& c : cases) {
        params = {};
        params.connectionDelay = c.connection;
        params.senderDelay = c.sender;
        params.volumeModifier = c.volume;
        feed(celt_voice(1, 1, client++));
        EXPECT_EQ(playback.calls.back().prebuffer_ms, c.prebuffer);
        EXPECT_DOUBLE_EQ(params.volumeModifier, c.written_volume);
    }
}

TEST_F(DecodeManagerTest, SeamForwardsUnderTheConnectionsNames)
{
    Voice whisper = celt_voice(1, 1);
    whisper.whisper = true;
    feed(celt_voice(1, 1));
    feed(whisper);
    feed(celt_voice(1, 1, 9));
    Decode_Manager_Seam seam(manager);
    com::velmora::audio::I_Decode_Manager& seen = seam;
    EXPECT_TRUE(seen.is_client_talking(kConnection, 7));
    EXPECT_FALSE(seen.is_client_talking(kConnection, 8));
    seen.reset_client_decoder(kConnection, 7, 0);
    EXPECT_TRUE(decoder(7)->is_stopped());
    EXPECT_FALSE(decoder(-7)->is_stopped());
    seen.reset_client_decoder(kConnection, 7, 1);
    EXPECT_TRUE(decoder(-7)->is_stopped());
    seen.stop_connection_playback(kConnection);
    EXPECT_TRUE(decoder(9)->is_stopped());
}

TEST_F(DecodeManagerTest, StoppedDecoderGivesSilenceThatEndsTheStream)
{
    feed(celt_voice(1, 1));
    manager.stop_connection_playback(kConnection);
    auto d = decoder();
    EXPECT_EQ(d->getBufferedSpan(), 0);
    const Pulled p = pull(*d, 2);
    EXPECT_TRUE(p.status.notDecoded);
    EXPECT_TRUE(p.status.bufferEmpty);
    EXPECT_TRUE(p.status.streamEnded);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.samples, std::vector<int16_t>(960, 0));
}

TEST_F(DecodeManagerTest, BadFrameCountsAreDroppedOnArrival)
{
    feed(celt_voice(1, 1));
    auto d = decoder();
    Voice zero = celt_voice(2, 2);
    zero.frame_count = 0;
    Voice too_many = celt_voice(3, 3);
    too_many.data = frame_bytes(3, 4);
    too_many.frame_count = 5;
    feed(zero);
    feed(too_many);
    EXPECT_EQ(d->queued_packets(), 1u);
    const auto warnings = sink.messages(2, "Decode");
    ASSERT_EQ(warnings.size(), 1u);  // throttled: one warning for both
    EXPECT_EQ(warnings[0], "Dropping voice packet with 0 frames in 40 bytes");

    // An end marker with a frame-count byte is still just an end marker.
    Voice marker = end_marker(2);
    marker.frame_count = 3;
    feed(marker);
    EXPECT_EQ(d->queued_packets(), 2u);
}

TEST_F(DecodeManagerTest, UnknownCodecIdsStartNoSenderAndAreLostFramesInAStream)
{
    Voice unknown = celt_voice(1, 1);
    unknown.codec = 7;
    EXPECT_FALSE(feed(unknown));
    EXPECT_FALSE(manager.has_sender_decoder(kConnection, 7));
    EXPECT_TRUE(playback.calls.empty());

    feed(celt_voice(1, 1));
    unknown.id = 2;
    feed(unknown);
    unknown.id = 3;
    unknown.codec = 6;
    feed(unknown);
    feed(celt_voice(4, 4));
    auto d = decoder();
    std::vector<bool> not_decoded;
    for (int i = 0; i < 4; ++i) not_decoded.push_back(pull(*d).status.notDecoded);
    EXPECT_EQ(not_decoded, (std::vector<bool>{false, true, true, false}));
    // The stream's own decoder conceals the two lost frames and goes on.
    EXPECT_EQ(decoded_order(), (std::vector<int>{1, -1, -1, 4}));
    EXPECT_EQ(sink.messages(2, "Decode"), std::vector<std::string>{"Invalid codec encountered"});
    EXPECT_EQ(sink.messages(2, "DecodeMgr"), std::vector<std::string>{"Ignoring new sender 7 with unknown codec 7"});
}

TEST_F(DecodeManagerTest, ShortPacketsAreDropped)
{
    auto packet = voice_packet(celt_voice(1, 1));
    packet->setDataSize(15);
    EXPECT_FALSE(manager.process_incoming_voice(kConnection, std::move(packet), params));
    EXPECT_FALSE(manager.has_connection(kConnection));
}

// Ten thousand packets while nothing pulls: the decoder keeps at most what its jitter buffer holds and
// every packet is freed (the sanitizer build checks for leaks).
TEST_F(DecodeManagerTest, FloodWhileNothingPullsStaysBounded)
{
    feed(celt_voice(0, 1));
    auto d = decoder();
    size_t most = 0;
    for (uint32_t i = 1; i <= 10000; ++i) {
        feed(celt_voice(static_cast<uint16_t>(i), static_cast<uint8_t>(i)));
        most = std::max(most, d->queued_packets());
    }
    EXPECT_LE(most, Decode::kJitterCapacity);
    EXPECT_LE(d->getBufferedSpan(), static_cast<int32_t>(Decode::kJitterCapacity * 60));
}

TEST_F(DecodeManagerTest, HopelesslyLatePacketsAreFreedAndARestartedSenderResumes)
{
    feed(celt_voice(1000, 1));
    auto d = decoder();
    for (uint16_t id = 1001; id < 1010; ++id) feed(celt_voice(id, 2));
    for (int i = 0; i < 10; ++i) pull(*d);
    // Far behind the play position: the jitter buffer would ignore them without freeing them.
    for (uint16_t id = 500; id < 520; ++id) feed(celt_voice(id, 3));
    EXPECT_EQ(d->queued_packets(), 0u);
    // After more than 20 empty pulls, numbers from behind mean a restart: the buffer starts over.
    for (int i = 0; i < 22; ++i) pull(*d);
    feed(celt_voice(500, 9));
    EXPECT_EQ(d->queued_packets(), 1u);
    const Pulled resumed = pull(*d);
    EXPECT_FALSE(resumed.status.notDecoded);
    EXPECT_EQ(decoded_order().back(), 9);
}

TEST_F(DecodeManagerTest, CeltWithoutALibraryIsLostWithOneWarningPerSender)
{
    DecodeManager system(&playback, false, true, [this] {
        Decode_Options o;
        o.clock = clock;
        return o;
    }());
    for (uint16_t id = 1; id <= 3; ++id) system.process_incoming_voice(kConnection, voice_packet(celt_voice(id, 1)), params);
    auto d = system.find_decoder(kConnection, 7);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i) {
        const Pulled p = pull(*d);
        EXPECT_TRUE(p.status.notDecoded);
        EXPECT_EQ(p.samples, std::vector<int16_t>(960, 0));
    }
    EXPECT_EQ(sink.messages(1, "Decode"), std::vector<std::string>{"Failed to initialise Mode"});
    EXPECT_EQ(sink.messages(2, "Decode"), std::vector<std::string>{"CELT codec was not initalised correctly"});
}

TEST_F(DecodeManagerTest, CeltDecodeFailureIsConcealed)
{
    feed(celt_voice(1, 1));
    feed(celt_voice(2, 0xEE));
    auto d = decoder();
    pull(*d);
    EXPECT_TRUE(pull(*d).status.notDecoded);
    EXPECT_EQ(decoded_order(), (std::vector<int>{1, 0xEE, -1}));
    EXPECT_EQ(sink.messages(2, "Decode"), std::vector<std::string>{"Could not decode CELT sound data, dropping."});
}

TEST_F(DecodeManagerTest, QuietFramesLetAnOverfullBufferSkipAhead)
{
    // Packets arrive steadily three frames ahead of the pulls, one frame more than the buffer needs.
    celt.level = 0;  // silence: below the level at which the delay may shrink
    uint16_t id = 1;
    for (; id <= 3; ++id) feed(celt_voice(id, static_cast<uint8_t>(id)));
    auto d = decoder();
    for (int i = 0; i < 200; ++i, ++id) {
        feed(celt_voice(id, static_cast<uint8_t>(id)));
        pull(*d);
    }
    int32_t drops = 0;
    ASSERT_TRUE(manager.get_requested_drops(kConnection, 7, drops));
    EXPECT_GE(drops, 1);
    EXPECT_EQ(static_cast<uint32_t>(drops), d->requested_drops());
    // Frames were skipped, not lost: nothing was concealed.
    EXPECT_EQ(d->unrequested_interpolations(), 0u);
}

// The pulls stall for a quarter second (a busy machine, a sound server that ran dry) while packets keep
// coming: the jitter buffer's own delay update keeps what piled up for a minute. Through speech the delay
// stays (nothing of it is skipped); within a second of quiet frames it is back to what it was before.
TEST_F(DecodeManagerTest, TheDelayAStallLeftIsGoneWithinASecondOfQuietFrames)
{
    uint16_t id = 1;
    const auto steady = [&](int frames) {
        for (int i = 0; i < frames; ++i, ++id) {
            feed(celt_voice(id, 1));
            pull(*decoder());
        }
    };
    feed(celt_voice(id++, 1));
    feed(celt_voice(id++, 1));  // two ahead: two spare packets after every pull
    steady(200);
    auto d = decoder();
    const size_t before = d->queued_packets();
    EXPECT_EQ(before, 2u);
    const uint32_t drops_before = d->requested_drops();
    const uint32_t concealed_before = d->unrequested_interpolations();

    for (int i = 0; i < 12; ++i, ++id) feed(celt_voice(id, 1));
    steady(100);  // speech
    EXPECT_EQ(d->queued_packets(), before + 12) << "speech was skipped";

    celt.level = 0;
    steady(50);  // a second of quiet frames
    // Back where it was, or one lower: once the excess is gone the jitter buffer's own update, asked on quiet
    // frames, may find one of the two spare packets unneeded.
    EXPECT_GE(d->queued_packets(), before - 1);
    EXPECT_LE(d->queued_packets(), before);
    EXPECT_GE(d->requested_drops() - drops_before, 1u);
    EXPECT_EQ(d->unrequested_interpolations(), concealed_before) << "a frame went missing";
    // And it stays there.
    const size_t settled = d->queued_packets();
    steady(200);
    EXPECT_EQ(d->queued_packets(), settled);
}

// The first pulls come a second late (a sound server that renders far ahead at the start, a device waking
// from suspend) while packets keep coming: 50 are queued when the first pull comes. Through speech with short
// pauses (every tenth frame quiet) the delay shrinks by those quiet frames alone: nothing that was heard as
// speech is left out.
TEST_F(DecodeManagerTest, ABacklogFromALateStartLosesOnlyQuietFrames)
{
    uint16_t id = 1;
    for (; id <= 50; ++id) feed(celt_voice(id, 1));
    auto d = decoder();
    size_t quiet = 0;
    for (int i = 0; i < 300; ++i, ++id) {
        feed(celt_voice(id, 1));
        celt.level = i % 10 == 9 ? 0 : 10000;
        quiet += i % 10 == 9 ? 1 : 0;
        pull(*d);
    }
    size_t decoded = 0;
    for (const auto& frame : celt.decoded) decoded += frame.concealed ? 0 : 1;
    const size_t fed = id - 1;
    EXPECT_EQ(d->unrequested_interpolations(), 0u) << "a frame went missing";
    EXPECT_LE(fed - decoded - d->queued_packets(), quiet) << "frames of speech were left out";
    EXPECT_LE(d->queued_packets(), 3u) << "the delay of the late start stayed";
}

// Packets that come in bursts of five every fifth pull: the queue runs down to nothing before each burst, so
// none of it is spare, quiet or not.
TEST_F(DecodeManagerTest, AQueueThatRunsDownIsNeededAndKept)
{
    celt.level = 0;
    uint16_t id = 1;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 5; ++i, ++id) feed(celt_voice(id, 1));
        for (int i = 0; i < 5; ++i) pull(*decoder());
    }
    auto d = decoder();
    EXPECT_EQ(d->requested_drops(), 0u);
    EXPECT_EQ(d->unrequested_interpolations(), 0u);
}

TEST_F(DecodeManagerTest, NetworkAndDeviceThreadsWorkOneDecoderTogether)
{
    feed(celt_voice(0, 1));
    auto d = decoder();
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done) {
            pull(*d);
            d->getBufferedSpan();
        }
    });
    for (uint16_t id = 1; id <= 3000; ++id) {
        Voice v = celt_voice(id, static_cast<uint8_t>(id));
        if (id % 50 == 0) v.data.clear();  // end markers now and then
        feed(v);
        if (id % 7 == 0) manager.has_sender_decoder(kConnection, 7);
    }
    done = true;
    device.join();
    EXPECT_LE(d->queued_packets(), Decode::kJitterCapacity);
}

// Real codecs: frames from our own encoders, decoded in the channel layout the playback asks for.
std::vector<std::vector<uint8_t>> encode_frames(Encode_Base& encoder, int count)
{
    const int32_t n = encoder.get_frame_size() * encoder.get_channels();
    std::vector<int16_t> pcm(static_cast<size_t>(n));
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < count; ++f) {
        for (int32_t i = 0; i < n; ++i)
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(0.05 * (f * n + i)));
        frames.push_back(encoder.encode(pcm.data()));
    }
    return frames;
}

TEST_F(DecodeManagerTest, LowRateOptionDecodesAtEightKilohertz)
{
    DecodeManager low(&playback, true, true, options());
    int32_t error = -1;
    EncodeOPUS voice(1, CODEC_OPUS_VOICE, 10, error);
    EncodeSpeex wide(1, CODEC_SPEEX_WIDEBAND, 8);
    const auto opus = encode_frames(voice, 1);
    const auto speex = encode_frames(wide, 1);
    Voice a;
    a.codec = CODEC_OPUS_VOICE;
    a.data = opus[0];
    Voice b;
    b.client = 8;
    b.codec = CODEC_SPEEX_WIDEBAND;
    b.data = speex[0];
    low.process_incoming_voice(kConnection, voice_packet(a), params);
    low.process_incoming_voice(kConnection, voice_packet(b), params);
    for (int32_t key : {7, 8}) {
        auto d = low.find_decoder(kConnection, key);
        const Pulled p = pull(*d);
        EXPECT_FALSE(p.status.notDecoded) << key;
        EXPECT_EQ(d->sample_rate(), 8000) << key;
        EXPECT_EQ(p.samples.size(), 160u) << key;
    }
}

TEST_F(DecodeManagerTest, CorruptSpeexFrameIsConcealed)
{
    EncodeSpeex speex(1, CODEC_SPEEX_NARROWBAND, 8);
    const auto frames = encode_frames(speex, 1);
    Voice good;
    good.codec = CODEC_SPEEX_NARROWBAND;
    good.data = frames[0];
    Voice bad = good;
    bad.id = 1;
    bad.data = {0x48, 0, 0, 0, 0, 0};  // mode 9: not a narrowband mode
    feed(good);
    feed(bad);
    auto d = decoder();
    EXPECT_FALSE(pull(*d).status.notDecoded);
    EXPECT_TRUE(pull(*d).status.notDecoded);
    EXPECT_EQ(d->unrequested_interpolations(), 1u);
}

// The edge cases of the decode manager and its decoders, each run on a fresh harness.
struct Edge_Cases : Harness {
    void whisper_and_plain_voice_have_their_own_decoders()
    {
        Voice whisper = celt_voice(1, 1);
        whisper.whisper = true;
        EXPECT_TRUE(feed(celt_voice(1, 1)));
        EXPECT_TRUE(feed(whisper));
        ASSERT_NE(decoder(7), nullptr);
        ASSERT_NE(decoder(-7), nullptr);
        EXPECT_NE(decoder(7), decoder(-7));
        EXPECT_EQ(playback.calls[1].sender_key, -7);
        EXPECT_TRUE(manager.has_sender_decoder(kConnection, 7));
        EXPECT_FALSE(manager.has_sender_decoder(kConnection, 8));
        EXPECT_FALSE(manager.has_sender_decoder(2, 7));

        manager.set_connection_playback_entry(kConnection, 7, false);
        EXPECT_TRUE(decoder(7)->is_stopped());
        EXPECT_FALSE(decoder(-7)->is_stopped());
        manager.set_connection_playback_entry(kConnection, 7, true);
        EXPECT_TRUE(decoder(-7)->is_stopped());
    }

    void first_packets_that_start_nothing()
    {
        const struct {
            const char* name;
            Voice voice;
            uint8_t accept;
            double volume;
        } cases[] = {
            {"end marker from an unknown sender", end_marker(5), 1, 0.0},
            {"not accepted", celt_voice(5, 1), 0, 0.0},
            // Within the decoder's limit of 40 dB but refused by the playback above 30 dB.
            {"volume the playback refuses", celt_voice(5, 1), 1, 35.0},
        };
        uint64_t connection = 10;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            params = {};
            params.accept = c.accept;
            params.volumeModifier = c.volume;
            EXPECT_FALSE(feed(c.voice, connection));
            EXPECT_TRUE(manager.has_connection(connection));
            EXPECT_FALSE(manager.has_sender_decoder(connection, 7));
            ++connection;
        }
        // The refused decoder is gone: the only reference left was the manager's.
        EXPECT_TRUE(playback.calls.back().decoder.expired());
        EXPECT_DOUBLE_EQ(params.volumeModifier, 35.0);
    }

    void multi_frame_packet_splits()
    {
        Voice v;
        v.id = 65535;
        v.codec = CODEC_CELT_MONO;
        v.frame_count = 3;
        for (uint8_t f = 1; f <= 3; ++f) v.data.insert(v.data.end(), 40, f);
        ASSERT_TRUE(feed(v));
        auto d = decoder();
        EXPECT_EQ(d->queued_packets(), 3u);
        EXPECT_EQ(d->getBufferedSpan(), 180);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(pull(*d).status.notDecoded);
        EXPECT_EQ(decoded_order(), (std::vector<int>{1, 2, 3}));
        for (const auto& packet : celt.decoded) EXPECT_EQ(packet.data.size(), 40u);
    }

    void ids_keep_rising_across_the_wrap()
    {
        ASSERT_TRUE(feed(celt_voice(65534, 1)));
        feed(celt_voice(0, 3));
        feed(celt_voice(1, 4));
        feed(celt_voice(65535, 2));  // late: from before the wrap that 0 started
        auto d = decoder();
        for (int i = 0; i < 4; ++i) pull(*d);
        EXPECT_EQ(decoded_order(), (std::vector<int>{1, 2, 3, 4}));
    }

    void talk_stream_ends_with_its_marker()
    {
        feed(celt_voice(10, 1));
        feed(celt_voice(11, 2));
        feed(end_marker(12));
        feed(end_marker(13));  // a second marker while the first is unplayed is dropped
        auto d = decoder();
        EXPECT_EQ(d->queued_packets(), 3u);

        const Pulled first = pull(*d);
        EXPECT_FALSE(first.status.notDecoded);
        EXPECT_TRUE(d->is_active());
        EXPECT_EQ(first.samples[0], 0);          // faded in
        EXPECT_LT(first.samples[240], 10000);
        EXPECT_EQ(first.samples[480], 10000);    // 10 ms into the frame the fade is over
        EXPECT_EQ(first.samples[959], 10000);

        const Pulled last = pull(*d);
        EXPECT_EQ(last.samples[0], 10000);
        EXPECT_EQ(last.samples[959], 0);         // faded out: the marker follows
        EXPECT_FALSE(d->is_active());
        EXPECT_FALSE(last.status.streamEnded);

        const Pulled marker = pull(*d);
        EXPECT_EQ(marker.samples, std::vector<int16_t>(960, 0));
        EXPECT_TRUE(marker.status.bufferEmpty);
        EXPECT_TRUE(marker.status.streamEnded);
        EXPECT_EQ(d->queued_packets(), 0u);
    }

    void lost_frames()
    {
        feed(celt_voice(20, 1));
        auto d = decoder();
        // Nothing decoded yet and nothing for this pull: silence that says it has not started.
        auto fresh = std::make_shared<Decode>(CODEC_CELT_MONO, options());
        const Pulled before = pull(*fresh);
        EXPECT_TRUE(before.status.notStarted);
        EXPECT_TRUE(before.status.notDecoded);
        EXPECT_FALSE(before.status.bufferEmpty);
        EXPECT_EQ(before.samples, std::vector<int16_t>(960, 0));

        feed(celt_voice(21, 2));
        feed(celt_voice(23, 4));  // 22 is lost
        pull(*d);
        pull(*d);
        const Pulled lost = pull(*d);
        EXPECT_TRUE(lost.status.notDecoded);
        EXPECT_FALSE(lost.status.notStarted);
        const Pulled after = pull(*d);
        EXPECT_FALSE(after.status.notDecoded);
        EXPECT_EQ(decoded_order(), (std::vector<int>{1, 2, -1, 4}));
        EXPECT_EQ(d->unrequested_interpolations(), 1u);
        int32_t count = -1;
        EXPECT_TRUE(manager.get_unrequested_interpolations(kConnection, 7, count));
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(manager.get_requested_interpolations(kConnection, 7, count));
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(manager.get_requested_drops(kConnection, 7, count));
        EXPECT_FALSE(manager.get_requested_drops(kConnection, 99, count));
    }

    void stale_decoder()
    {
        feed(celt_voice(1, 1));
        auto d = decoder();
        clock->advance(5000);
        feed(celt_voice(2, 2));
        feed(celt_voice(3, 3));
        EXPECT_EQ(d->queued_packets(), 1u);
        EXPECT_EQ(sink.messages(1, "Decode"),
                  std::vector<std::string>{"Stale Decoder detected, terminating it. Was ever active = 0"});
        pull(*d);
        feed(celt_voice(2, 2));
        EXPECT_EQ(d->queued_packets(), 1u);
        clock->advance(4999);
        feed(celt_voice(3, 3));
        EXPECT_EQ(d->queued_packets(), 2u);
    }

    void channel_counts()
    {
        int32_t error = -1;
        EncodeOPUS music(1, CODEC_OPUS_MUSIC, 10, error);
        ASSERT_EQ(error, 0);
        const auto frames = encode_frames(music, 3);
        for (uint16_t i = 0; i < 3; ++i) {
            Voice v;
            v.id = i;
            v.codec = CODEC_OPUS_MUSIC;
            v.data = frames[i];
            feed(v);
        }
        auto d = decoder();
        const Pulled stereo = pull(*d, 2);
        EXPECT_EQ(stereo.channels, 2);
        EXPECT_EQ(stereo.samples.size(), 1920u);
        const Pulled mono = pull(*d, 1);
        EXPECT_EQ(mono.channels, 1);
        EXPECT_EQ(mono.samples.size(), 960u);
        EXPECT_FALSE(mono.status.notDecoded);

        EncodeSpeex speex(1, CODEC_SPEEX_WIDEBAND, 8);
        const auto voice = encode_frames(speex, 2);
        for (uint16_t i = 0; i < 2; ++i) {
            Voice v;
            v.id = i;
            v.client = 8;
            v.codec = CODEC_SPEEX_WIDEBAND;
            v.data = voice[i];
            feed(v);
        }
        auto s = decoder(8);
        const Pulled wide = pull(*s, 2);
        EXPECT_EQ(wide.channels, 1);
        EXPECT_EQ(wide.samples.size(), 320u);
        EXPECT_EQ(s->sample_rate(), 16000);
    }

    void remove_sender()
    {
        feed(celt_voice(1, 1));
        std::weak_ptr<Decode> weak = decoder();
        EXPECT_FALSE(manager.remove_sender(kConnection, 7, false));
        EXPECT_NE(decoder(), nullptr);
        pull(*decoder());
        EXPECT_TRUE(manager.remove_sender(kConnection, 7, false));
        EXPECT_EQ(decoder(), nullptr);
        EXPECT_TRUE(weak.expired());

        feed(celt_voice(1, 1, 8));
        EXPECT_TRUE(manager.remove_sender(kConnection, 8, true));
        EXPECT_FALSE(manager.has_sender_decoder(kConnection, 8));

        EXPECT_TRUE(manager.remove_sender(kConnection, 99, false));
        EXPECT_EQ(sink.messages(1, "DecodeMgr"), std::vector<std::string>{"removing an invalid client."});
        EXPECT_EQ(sink.messages(3, ""), std::vector<std::string>{"clID = '99'"});
    }

    void fade_length()
    {
        const struct {
            int32_t rate, frames, faded;
        } cases[] = {{48000, 960, 480}, {32000, 640, 480}, {16000, 320, 160}, {8000, 160, 80}};
        for (const auto& c : cases) {
            std::vector<int16_t> in(static_cast<size_t>(c.frames), 20000);
            apply_voice_fade(in.data(), c.frames, 1, c.rate, true);
            EXPECT_EQ(in[0], 0) << c.rate;
            EXPECT_LT(in[static_cast<size_t>(c.faded) - 2], 20000) << c.rate;  // the ramp's last step is full gain
            EXPECT_EQ(in[static_cast<size_t>(c.faded)], 20000) << c.rate;

            std::vector<int16_t> out(static_cast<size_t>(c.frames) * 2, 20000);
            apply_voice_fade(out.data(), c.frames, 2, c.rate, false);
            EXPECT_EQ(out.back(), 0) << c.rate;
            EXPECT_EQ(out[out.size() - 2], 0) << c.rate;  // both samples of a frame alike
            EXPECT_EQ(out[out.size() - 2 * static_cast<size_t>(c.faded) - 1], 20000) << c.rate;
            EXPECT_LT(out[out.size() - 2 * static_cast<size_t>(c.faded) + 3], 20000) << c.rate;
        }
        // At 16 kHz every third step of the ramp: sample 1 gets the ramp's fourth gain.
        std::vector<int16_t> a(320, 20000), b(960, 20000);
        apply_voice_fade(a.data(), 320, 1, 16000, true);
        apply_voice_fade(b.data(), 960, 1, 48000, true);
        EXPECT_EQ(a[1], b[3]);
    }
};

TEST(DecodeEdgeCaseTest, EveryCaseOfTheList)
{
    const struct {
        const char* name;
        void (Edge_Cases::*run)();
    } cases[] = {
        {"a whispered and a plain packet of one client make two decoders; the whisper option stops both", &Edge_Cases::whisper_and_plain_voice_have_their_own_decoders},
        {"an end marker from an unknown sender, a packet not accepted or one the playback refuses leaves no decoder", &Edge_Cases::first_packets_that_start_nothing},
        {"three frames in 120 bytes become three 40-byte packets with consecutive ids across the wrap", &Edge_Cases::multi_frame_packet_splits},
        {"ids 65534, 65535, 0, 1 keep their order; a late 65535 finds its place", &Edge_Cases::ids_keep_rising_across_the_wrap},
        {"a talk stream fades in and out, its marker ends it, a second marker is dropped", &Edge_Cases::talk_stream_ends_with_its_marker},
        {"a lost frame is concealed and counted in a stream and silent before one", &Edge_Cases::lost_frames},
        {"after 5000 ms without a pull packets are dropped until the next pull", &Edge_Cases::stale_decoder},
        {"Opus music pulled in mono decodes mono; a mono codec pulled in stereo stays mono", &Edge_Cases::channel_counts},
        {"remove_sender without force keeps a decoder with queued packets", &Edge_Cases::remove_sender},
        {"the fade touches 80 samples per channel at 8 kHz and 480 at 48 kHz", &Edge_Cases::fade_length},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Edge_Cases harness;
        (harness.*c.run)();
    }
}

}  // namespace
