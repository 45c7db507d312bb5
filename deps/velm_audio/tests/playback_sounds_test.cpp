// Wave files and host media streams played on a connection: what reaches the connection's output (resampled
// speech, gapless loops, the media ring's overflow and silence), the refusals of the playback engine, 3-D and
// pausing, and closing sounds while their file reads are in flight.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "audio_fixtures.h"
#include "eventually.h"
#include "mock/playback_connection.h"
#include "recording_log_sink.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio/private/playback_seam.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

using namespace com::velmora::audio;
using namespace std::chrono_literals;
using com::velmora::audio::playback::Server_Connection_Data;
using com::velmora::audio::playback::Wave_Play_Data;
using velmora_test::eventually;
using velmora_test::Playback_Connection;
namespace audio = velmora_test::audio;
namespace vm = com::velmora;

namespace {

constexpr int32_t kPeriod = 480;

// 16-bit PCM wave file.
std::filesystem::path write_wave(const std::filesystem::path& path, int32_t rate, int32_t channels,
                                 const std::vector<int16_t>& samples)
{
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::string header = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
                         le(rate, 4) + le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" +
                         le(data, 4);
    std::ofstream out(path, std::ios::binary);
    out << header;
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
    return path;
}

std::vector<int16_t> sine(int32_t rate, double frequency, int32_t frames, double amplitude = 16000.0)
{
    std::vector<int16_t> s(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
    return s;
}

std::vector<int16_t> channel_of(const std::vector<int16_t>& interleaved, int32_t channels, int32_t which)
{
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(which); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

// Descriptors of this process open on `path`.
int descriptors_on(const std::filesystem::path& path)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(entry.path(), link_error);
        if (!link_error && target == path) ++count;
    }
    return count;
}

std::vector<std::tuple<uint64_t, uint64_t, float>> g_rolloffs;
std::mutex g_rolloff_mutex;
void wave_rolloff(uint64_t connection, uint64_t handle, float distance, float* gain)
{
    std::lock_guard lock(g_rolloff_mutex);
    g_rolloffs.emplace_back(connection, handle, distance);
    *gain = 0.5f;
}

struct Sound_Engine : ::testing::Test {
    static Playback_Hooks hooks()
    {
        Playback_Hooks h;
        h.wave_rolloff = wave_rolloff;
        return h;
    }
    Sound_Engine() : playback(hooks(), {}) { EXPECT_EQ(playback.registerDevice(&connection), 0u); }
    ~Sound_Engine() override { playback.unregister_device(1); }

    Server_Connection_Data& data()
    {
        Server_Connection_Data* d = nullptr;
        playback.with_connection(1, [&](Server_Connection_Data& x) { d = &x; });
        return *d;
    }
    std::string file(const std::string& name, int32_t rate, int32_t channels, const std::vector<int16_t>& samples)
    {
        return write_wave(dir.path() / name, rate, channels, samples).string();
    }
    // One device period of the connection in `layout`.
    std::vector<int16_t> pull(int32_t frames = kPeriod, uint32_t layout = LAYOUT_SPEAKER_STEREO)
    {
        const SpeakerChannelInfo info(layout);
        std::vector<int16_t> out(static_cast<size_t>(frames) * info.channel_count(), 0);
        uint32_t mask = 0;
        EXPECT_EQ(playback.fill_connection(1, out.data(), frames, info.channel_count(), nullptr, &mask, info), 0u);
        if (mask == 0) std::fill(out.begin(), out.end(), 0);
        return out;
    }
    // Plays `handle` out in device periods, as fast as its reads keep the ring ahead of the device.
    std::vector<int16_t> play_out(uint64_t handle, size_t frames)
    {
        const std::shared_ptr<Wave_Play_Data> wave = data().wave(handle);
        EXPECT_TRUE(wave);
        if (!wave) return {};
        EXPECT_TRUE(eventually([&] { return wave->has_channel(); }));
        std::vector<int16_t> out;
        while (out.size() < frames * 2) {
            eventually([&] { return wave->buffered_bytes() >= kPeriod * 2 || wave->finished(); }, 500);
            const auto block = pull();
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }

    Playback_Connection connection{1};
    velmora_test::Temp_Dir dir;
    Playback playback;
};

// ---- what plays ------------------------------------------------------------------------------------------------

TEST_F(Sound_Engine, A22050HzSentenceReachesTheOutputResampledTo48000)
{
    std::string missing;
    if (!audio::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
    const auto path = audio::make_speech(dir.path(), 22050, 1);
    const audio::Samples sentence = audio::read_wave(path).samples;
    ASSERT_GE(sentence.size(), 22050u * 4) << "a sentence that streams through the ring";

    Playback_Seam seam(playback);
    uint64_t handle = 0;
    ASSERT_EQ(seam.playWaveFileHandle(1, path.string(), false, handle), 0u);
    const size_t expected = sentence.size() * 48000 / 22050;
    const auto wave = data().wave(handle);
    const auto out = play_out(handle, expected + 4800);
    EXPECT_EQ(wave->ring_capacity(), 48000 * 8);  // four seconds at the mixer rate
    const auto left = channel_of(out, 2, 0);
    EXPECT_EQ(left, channel_of(out, 2, 1));  // mono goes to the front pair

    const audio::Samples reference = audio::resample(sentence, 22050, 48000);
    const audio::Correlation c = audio::correlation(reference, left, 48000);
    EXPECT_GE(c.value, 0.95) << "lag " << c.lag;
    EXPECT_LE(std::abs(c.lag), 48);  // the resampler's start-up delay is skipped
    // Ended once its ring ran dry, and was removed.
    EXPECT_TRUE(eventually([&] { return data().wave_count() == 0; }));
}

TEST_F(Sound_Engine, AShortLoopingSoundRepeatsWithoutGaps)
{
    struct Case {
        int32_t rate;
        double frequency;
        int32_t frames;
    };
    // A loop that holds whole cycles (no resampler: the output is the file again and again), and one that is
    // resampled from 22050 Hz.
    for (const Case c : {Case{48000, 1000.0, 4800}, Case{22050, 441.0, 6615}}) {
        SCOPED_TRACE(c.rate);
        const auto samples = sine(c.rate, c.frequency, c.frames);
        uint64_t handle = 0;
        ASSERT_EQ(playback.play_wave_with_handle(1, file("loop.wav", c.rate, 1, samples).c_str(), true, &handle), 0u);
        const auto wave = data().wave(handle);
        ASSERT_TRUE(eventually([&] { return wave->has_channel(); }));
        EXPECT_TRUE(wave->ring_frozen());
        std::vector<int16_t> left;
        const size_t loop = static_cast<size_t>(c.frames) * 48000 / static_cast<size_t>(c.rate);
        while (left.size() < 4 * loop) {
            const auto block = channel_of(pull(), 2, 0);
            left.insert(left.end(), block.begin(), block.end());
        }
        if (c.rate == 48000) {
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_EQ(left[i], samples[i % samples.size()]) << "frame " << i;
        }
        // A gap shows as a run of near-silent samples, which a sine this loud never has.
        int run = 0, longest = 0;
        for (size_t i = 200; i < left.size(); ++i) {
            run = std::abs(left[i]) < 100 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 3);
        EXPECT_EQ(playback.close_wave_handle(1, handle), 0u);
    }
}

TEST_F(Sound_Engine, RingsAreSizedForStreamingOrForHoldingTheSoundWhole)
{
    struct Case {
        const char* name;
        int32_t rate;
        int32_t channels;
        int32_t seconds;
        bool loop;
        int32_t capacity;
        bool frozen;
        int32_t first_read;  // bytes the first read leaves in the ring
    };
    const Case cases[] = {
        // 2 x (44100 + 20) x (48000 / 22050), in floats.
        {"short", 22050, 1, 2, false, 192087, false, 2 * 96000},
        // Held whole and looped from memory: the ring shrinks to what it holds.
        {"short looping", 22050, 1, 2, true, -1, true, 0},
        // Four seconds first, then a second whenever a second and 512 bytes are free.
        {"long", 48000, 2, 10, false, 768000, false, 768000},
        {"long looping", 48000, 2, 10, true, 768000, false, 768000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> samples(static_cast<size_t>(c.rate * c.channels * c.seconds), 1000);
        uint64_t handle = 0;
        ASSERT_EQ(playback.play_wave_with_handle(1, file("ring.wav", c.rate, c.channels, samples).c_str(), c.loop, &handle), 0u);
        const auto wave = data().wave(handle);
        ASSERT_TRUE(eventually([&] { return wave->has_channel(); }));
        EXPECT_EQ(wave->ring_frozen(), c.frozen);
        if (c.capacity > 0) {
            EXPECT_EQ(wave->ring_capacity(), c.capacity);
        } else {
            // The loop is the resampled file: about 2 s at 48 kHz.
            EXPECT_NEAR(wave->ring_capacity(), 2 * 48000 * 2, 2 * 60);
        }
        if (!c.frozen) {
            EXPECT_NEAR(wave->buffered_bytes(), c.first_read, 2 * 60);
        }
        EXPECT_EQ(playback.close_wave_handle(1, handle), 0u);
    }
}

TEST_F(Sound_Engine, ASoundPlayedOnceEndsAndIsRemovedWhileLoopsKeepTheConnectionIdle)
{
    const auto path = file("blip.wav", 48000, 1, sine(48000, 1000.0, 960));
    uint64_t loop = 0;
    ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), true, &loop), 0u);
    EXPECT_TRUE(playback.is_connection_idle(1));
    uint64_t once = 0;
    ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), false, &once), 0u);
    EXPECT_EQ(once, loop + 1);
    EXPECT_FALSE(playback.is_connection_idle(1));
    ASSERT_TRUE(eventually([&] { return data().wave(once)->has_channel(); }));
    // The connection winds down: it is finished in the cycle that removes the sound played once.
    connection.close_request_time = Steady_Audio_Clock::shared()->now_ms();
    for (int i = 0; i < 4; ++i) pull();
    EXPECT_TRUE(eventually([&] { return data().wave_count() == 1 && data().wave(loop); }));
    EXPECT_TRUE(playback.is_connection_idle(1));
    EXPECT_TRUE(eventually([&] { return connection.finishes().size() == 1; }));
}

TEST_F(Sound_Engine, TheEngineRefusesWhatCannotPlay)
{
    const auto path = file("ok.wav", 48000, 1, sine(48000, 1000.0, 960));
    uint64_t handle = 0;
    EXPECT_EQ(playback.play_wave(1, (dir.path() / "absent.wav").c_str()), vm::ERROR_file_not_found);
    EXPECT_EQ(playback.play_wave(9, dir.path().c_str()), vm::ERROR_file_not_found);  // before the lookup
    EXPECT_EQ(playback.play_wave(9, path.c_str()), vm::ERROR_invalid_server_connection_handler_id);
    EXPECT_EQ(playback.play_wave_with_handle(1, path.c_str(), false, nullptr), vm::ERROR_parameter_invalid);
    EXPECT_EQ(playback.set_wave_position_3d(9, 1, nullptr), vm::ERROR_parameter_invalid);
    EXPECT_EQ(playback.pause_wave_handle(9, 1, true), vm::ERROR_invalid_server_connection_handler_id);
    EXPECT_EQ(playback.close_wave_handle(1, 77), 0u);  // no such sound: nothing to do

    // Ten sounds that play once are the most; a looping one still gets the next handle.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), false, &handle), 0u);
    EXPECT_EQ(handle, 10u);
    EXPECT_EQ(playback.play_wave(1, path.c_str()), vm::ERROR_ok_no_update);
    EXPECT_EQ(playback.play_wave_with_handle(1, path.c_str(), true, &handle), 0u);
    EXPECT_EQ(handle, 11u);
    EXPECT_EQ(data().wave_count(), 11u);

    connection.close_request_time = 1;  // winding down
    EXPECT_EQ(playback.play_wave(1, path.c_str()), vm::ERROR_sound_internal_playback);
}

TEST_F(Sound_Engine, AFileThatIsNoWaveEndsTheSoundInTheNextCycle)
{
    velmora_test::Recording_Sink sink;
    std::ofstream(dir.path() / "text.wav") << "this is not a sound file at all";
    uint64_t handle = 0;
    ASSERT_EQ(playback.play_wave_with_handle(1, (dir.path() / "text.wav").c_str(), false, &handle), 0u);
    EXPECT_TRUE(eventually([&] { return data().wave_count() == 0; }));
    EXPECT_EQ(sink.messages(com::velmora::logging::LogLevel_ERROR, ""),
              std::vector<std::string>{"Wave_Play_Data::initCallback received error " +
                                       std::to_string(vm::ERROR_sound_invalid_wave)});
}

TEST_F(Sound_Engine, PausedAndPlacedSoundsAndTheHostsDistanceGain)
{
    const auto path = file("tone.wav", 48000, 1, sine(48000, 1000.0, 48000));
    uint64_t handle = 0;
    ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), true, &handle), 0u);
    // Paused and placed before its first read arrived: both hold once it plays.
    EXPECT_EQ(playback.pause_wave_handle(1, handle, true), 0u);
    const Vector_3D right{4.0f, 0.0f, 0.0f};
    EXPECT_EQ(playback.set_wave_position_3d(1, handle, &right), 0u);
    ASSERT_TRUE(eventually([&] { return data().wave(handle)->has_channel(); }));
    for (int16_t s : pull()) ASSERT_EQ(s, 0);
    {
        std::lock_guard lock(g_rolloff_mutex);
        g_rolloffs.clear();
    }
    EXPECT_EQ(playback.pause_wave_handle(1, handle, false), 0u);
    std::vector<int16_t> out;
    for (int i = 0; i < 20; ++i) {
        const auto block = pull();
        out.insert(out.end(), block.begin(), block.end());
    }
    // Placed to the right: the right speaker carries it, louder than the left.
    const auto energy = [](const std::vector<int16_t>& s) {
        double e = 0;
        for (int16_t v : s) e += double(v) * v;
        return e;
    };
    EXPECT_GT(energy(channel_of(out, 2, 1)), 2.0 * energy(channel_of(out, 2, 0)));
    std::lock_guard lock(g_rolloff_mutex);
    ASSERT_FALSE(g_rolloffs.empty());
    EXPECT_EQ(std::get<0>(g_rolloffs[0]), 1u);
    EXPECT_EQ(std::get<1>(g_rolloffs[0]), handle);
    EXPECT_NEAR(std::get<2>(g_rolloffs[0]), 4.0f, 1e-4);
}

// ---- media streams -----------------------------------------------------------------------------------------------

struct Media_Engine : Sound_Engine {
    uint16_t open()
    {
        uint16_t id = 0;
        EXPECT_EQ(playback.open_media_stream(1, &id), 0u);
        return id;
    }
    void push(uint16_t id, const std::vector<float>& samples)
    {
        EXPECT_EQ(playback.push_media_stream_audio(1, id, samples.size(), samples.data()), 0u);
    }
    // Sample i of a push is i + offset (on the 16-bit scale), so what plays tells where it came from.
    static std::vector<float> counting(size_t n, int32_t offset)
    {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int32_t>(i) + offset) / 32768.0f;
        return v;
    }
};

TEST_F(Media_Engine, PushingMoreThanTheRingHoldsKeepsTheNewestAndCountsTheRest)
{
    struct Case {
        std::vector<size_t> pushes;
        std::string warning;
    };
    const Case cases[] = {
        {{9000}, "Playback_Media_Data::push_audio: overflowing ringbuffer by1320 samples."},
        {{7000, 7000}, "Playback_Media_Data::push_audio: overflowing ringbuffer by6320 samples."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        velmora_test::Recording_Sink sink;
        const uint16_t id = open();
        std::vector<float> all;
        for (size_t n : c.pushes) {
            const auto samples = counting(n, static_cast<int32_t>(all.size()));
            push(id, samples);
            all.insert(all.end(), samples.begin(), samples.end());
        }
        EXPECT_EQ(sink.messages(com::velmora::logging::LogLevel_WARNING, ""), std::vector<std::string>{c.warning});
        EXPECT_EQ(data().media_available(id), 7680u);
        // The newest 7680 samples of everything pushed.
        const auto out = pull(3840);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], static_cast<int32_t>(all.size()) - 7680 + static_cast<int32_t>(i)) << i;
        EXPECT_EQ(data().media_available(id), 0u);
        EXPECT_EQ(playback.close_media_stream(1, id), 0u);
    }
}

TEST_F(Media_Engine, WhatTheRingLacksPlaysAsSilenceAlsoForRequestsLongerThanTheRing)
{
    struct Case {
        size_t pushed;
        int32_t frames;
    };
    // 300 frames of 480; a whole ring for a request longer than the ring (served in pieces).
    for (const Case c : {Case{600, 480}, Case{7680, 5000}, Case{7680, 12000}}) {
        SCOPED_TRACE(c.frames);
        const uint16_t id = open();
        push(id, counting(c.pushed, 1));
        const auto out = pull(c.frames);
        ASSERT_EQ(out.size(), static_cast<size_t>(c.frames) * 2);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < c.pushed ? static_cast<int32_t>(i) + 1 : 0) << i;
        EXPECT_EQ(data().media_available(id), 0u);
        EXPECT_EQ(playback.close_media_stream(1, id), 0u);
    }
}

TEST_F(Media_Engine, SamplesBecome16BitWithRoundingAndSaturation)
{
    const uint16_t id = open();
    const float half = 1.5f / 32768.0f;
    push(id, {1.0f, -1.0f, half, -half, 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 0.0f});
    const auto out = pull(4);
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 2, -2, 32767, -32768, 0, 8192}));
    // The odd sample left over was dropped, so the channels stay in step.
    EXPECT_EQ(data().media_available(id), 0u);
}

// The host pushes on its own threads and the device fills on its real-time thread: neither may allocate.
TEST_F(Media_Engine, PushingAndPlayingAllocateNothing)
{
    if (!velmora_test::allocation_counting_available()) GTEST_SKIP() << "allocations are counted under ASan only";
    const uint16_t id = open();
    const auto samples = counting(7680, 0);  // a full ring, never more: an overflow would log
    const SpeakerChannelInfo stereo(LAYOUT_SPEAKER_STEREO);
    std::vector<int16_t> out(5000 * 2);
    uint32_t mask = 0;
    auto round = [&] {
        playback.push_media_stream_audio(1, id, samples.size(), samples.data());
        for (int32_t frames : {480, 5000}) playback.fill_connection(1, out.data(), frames, 2, nullptr, &mask, stereo);
    };
    round();  // the mixers size their scratches once
    ASSERT_TRUE(eventually([&] { return playback.cycles() > 2; }));  // the playback thread is past its start
    EXPECT_EQ(velmora_test::count_allocations([&] {
                  for (int i = 0; i < 10; ++i) round();
              }),
              0);
}

TEST_F(Media_Engine, StreamIdsPausingAndRefusals)
{
    EXPECT_EQ(open(), 1u);
    EXPECT_EQ(open(), 2u);
    EXPECT_EQ(playback.close_media_stream(1, 1), 0u);
    const uint16_t third = open();
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(playback.open_media_stream(1, nullptr), vm::ERROR_parameter_invalid);
    uint16_t id = 0;
    EXPECT_EQ(playback.open_media_stream(9, &id), vm::ERROR_invalid_server_connection_handler_id);
    EXPECT_EQ(playback.push_media_stream_audio(1, 40, 2, std::vector<float>(2).data()), 0u);  // no such stream

    push(third, counting(960, 1));
    EXPECT_EQ(playback.pause_media_stream(1, third, true), 0u);
    for (int16_t s : pull()) ASSERT_EQ(s, 0);
    EXPECT_EQ(data().media_available(third), 960u);  // kept while paused
    EXPECT_EQ(playback.pause_media_stream(1, third, false), 0u);
    EXPECT_EQ(pull()[0], 1);

    // Ids wrap at 16 bits and skip those in use; with every id taken there is none to give.
    std::map<uint16_t, int> used{{65535, 0}, {0, 0}, {2, 0}};
    EXPECT_EQ(playback::free_media_id(used, 65535), std::optional<uint16_t>(1));
    for (uint32_t i = 0; i <= 0xFFFF; ++i) used[static_cast<uint16_t>(i)] = 0;
    EXPECT_EQ(playback::free_media_id(used, 7), std::nullopt);
}

// ---- closing while reads are in flight --------------------------------------------------------------------------

// Each close lands at another point of the sound's reads: before its header arrived, with an answer waiting
// for the playback mutex, between reads. A read answer must never reach a destroyed sound (ASan), nor a close
// wait for an answer that waits for it.
TEST_F(Sound_Engine, ClosingWhileReadsAreInFlight)
{
    const auto path = file("long.wav", 22050, 2, std::vector<int16_t>(22050 * 2 * 6, 700));
    for (const bool header_read : {false, true}) {
        for (const int delay_ms : {0, 1, 3, 10, 30}) {
            SCOPED_TRACE(std::to_string(header_read) + " " + std::to_string(delay_ms));
            uint64_t handle = 0;
            std::thread closer;
            std::unique_lock hold(data().playback_mutex(), std::defer_lock);
            if (header_read) {
                // The header has been answered: the answer to the first read will wait for the mutex.
                ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), false, &handle), 0u);
                ASSERT_TRUE(eventually([&] { return data().wave(handle)->ring_capacity() > 0; }));
                hold.lock();
            } else {
                // The answer to the header will wait for the mutex.
                hold.lock();
                ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), false, &handle), 0u);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            closer = std::thread([&] { EXPECT_EQ(playback.close_wave_handle(1, handle), 0u); });
            std::this_thread::sleep_for(2ms);
            hold.unlock();
            closer.join();
            EXPECT_EQ(data().wave_count(), 0u);
            EXPECT_TRUE(eventually([&] { return descriptors_on(path) == 0; }));
        }
    }
    // The sound closed (its first half, taking it out of the tree) before the answer to its first read gets
    // the mutex: the answer must leave the tree alone, or the device would mix a destroyed channel.
    for (int i = 0; i < 3; ++i) {
        uint64_t handle = 0;
        ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), true, &handle), 0u);
        const auto wave = data().wave(handle);
        ASSERT_TRUE(eventually([&] { return wave->ring_capacity() > 0; }));
        {
            std::lock_guard hold(data().playback_mutex());
            wave->retire();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(playback.close_wave_handle(1, handle), 0u);
        EXPECT_FALSE(wave->has_channel());
        EXPECT_EQ(data().wave_mixer().channel_count(), 0u);
        pull();
    }
    // Back to back, and the connection's state destroyed with a read in flight.
    for (int i = 0; i < 30; ++i) {
        uint64_t handle = 0;
        ASSERT_EQ(playback.play_wave_with_handle(1, path.c_str(), i % 2 == 0, &handle), 0u);
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
        EXPECT_EQ(playback.close_wave_handle(1, handle), 0u);
    }
    for (int i = 0; i < 5; ++i) ASSERT_EQ(playback.play_wave(1, path.c_str()), 0u);
    EXPECT_EQ(playback.unregister_device(1), 0u);
    EXPECT_TRUE(eventually([&] { return descriptors_on(path) == 0; }));
}

}  // namespace
