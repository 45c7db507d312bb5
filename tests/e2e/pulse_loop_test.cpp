// The voice loop once through a real sound server: speech written into a pipe source is captured by the
// built-in backend, encoded, relayed back as a server would, decoded, mixed and played on a null sink, and
// recorded from that sink's monitor. Also a wave file played on a connection through the same pipeline, and
// the loop through a stall of the library's sound thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_fixtures.h"
#include "pulse_daemon.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/audio_object.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "voice_loop.h"
#include "scoped_environment.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test::voice_loop;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kRate = 48000;

// The sink's monitor, both channels, recorded into a file from construction until stop().
class Monitor_Recording {
public:
    Monitor_Recording(const velmora_test::Pulse_Daemon& daemon, std::filesystem::path file) : m_file(std::move(file))
    {
        m_pid = daemon.start_client({"parecord", "--raw", "-d", "spk.monitor", "--format=s16le", "--rate=48000",
                                     "--channels=2", "--channel-map=front-left,front-right", "--latency-msec=20",
                                     m_file.string()});
    }
    ~Monitor_Recording() { velmora_test::Pulse_Daemon::stop_background(m_pid); }
    Monitor_Recording(const Monitor_Recording&) = delete;
    Monitor_Recording& operator=(const Monitor_Recording&) = delete;

    // Samples of one channel recorded so far.
    size_t recorded() const
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(m_file, error);
        return error ? 0 : static_cast<size_t>(bytes / 4);
    }
    // Waits (at most `limit`) until `samples` more than `from` were recorded.
    bool wait_for(size_t from, size_t samples, std::chrono::seconds limit) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (recorded() < from + samples) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Ends the recording; the left channel from sample `from` on.
    Samples stop(size_t from)
    {
        velmora_test::Pulse_Daemon::stop_background(m_pid);
        m_pid = -1;
        const Samples left = channel(velmora_test::audio::read_pcm16(m_file), 2, 0);
        return Samples(left.begin() + static_cast<std::ptrdiff_t>(std::min(from, left.size())), left.end());
    }

private:
    std::filesystem::path m_file;
    pid_t m_pid = -1;
};

class PulseLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
        if (!velmora_test::audio::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
        daemon = std::make_unique<velmora_test::Pulse_Daemon>(std::vector<std::string>{
            "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo().string()});
        for (const std::string& assignment : daemon->client_env()) {
            const size_t eq = assignment.find('=');
            velmora_test::set_environment_variable(assignment.substr(0, eq), assignment.substr(eq + 1));
        }
        // A fresh null sink first renders far ahead and asks its streams for nothing for a second or two: a
        // stream started meanwhile piles up what it is sent, a stall at the start that belongs to the sink.
        // The recording runs for the whole test, so once it grows the sink renders in step with the clock.
        recording.emplace(*daemon, dir.path() / "monitor.raw");
        ASSERT_TRUE(recording->wait_for(0, kRate / 2, 30s)) << "the sink's monitor records nothing";
    }
    void TearDown() override
    {
        recording.reset();
        daemon.reset();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
    }
    std::filesystem::path fifo() const { return dir.path() / "mic.fifo"; }

    // The loop's optional stall: the listener's sound lock taken `at` into the input and held for `length`,
    // which stops its playback on the sound server's thread meanwhile.
    struct Stall {
        std::chrono::milliseconds at;
        std::chrono::milliseconds length;
    };

    // Writes `input` into the pipe source at the pace of real time and returns what the sink `playback_id`
    // played from the moment the writing began until a second and a half past its end. The talker and the
    // listener are two audio objects, as two hosts would be, each with its own connection to the sound server.
    Samples run_loop(const Samples& input, const std::string& playback_id, std::optional<Stall> stall = {})
    {
        velmora_test::Temp_Dir resources;  // no plug-ins: the built-in backend is the only mode
        auto talker = create_audio(resources.path().string(), {});
        auto listener = create_audio(resources.path().string(), {});
        Sound_Device_Manager& microphone = *talker->get_sound_device_manager();
        Sound_Device_Manager& speaker = *listener->get_sound_device_manager();
        Loop_Connection connection;
        I_PreProcessor* preprocessor = nullptr;
        I_Encoder* encoder = nullptr;
        I_Playback* playback = nullptr;
        I_Decode_Manager* decoder = nullptr;
        {
            Sound_Device_Lock_Guard lock(microphone);
            EXPECT_EQ(microphone.openCaptureForConnection(preprocessor, encoder, connection, CODEC_OPUS_VOICE, 10,
                                                          "PulseAudio", "mic"),
                      0u);
        }
        {
            Sound_Device_Lock_Guard lock(speaker);
            EXPECT_EQ(speaker.openPlaybackForConnection(playback, decoder, connection, "PulseAudio", playback_id), 0u);
        }
        if (!preprocessor || !playback || !decoder) return {};
        for (const char* key : {"denoise", "agc", "vad", "aec", "echo_canceling", "typing_suppression"})
            preprocessor->setConfigValue(key, "false");
        playback->setConnectionValue(kConnection, "agc", "0");

        // The server's side: every datagram goes straight back to the decoder, as the network thread hands it on.
        std::atomic<bool> done{false};
        std::thread relay_thread([&] {
            while (!done) {
                for (const auto& datagram : connection.take()) {
                    VoicePlaybackParams params;
                    decoder->process_incoming_voice(kConnection, connection, parse(datagram), params);
                }
                std::this_thread::sleep_for(2ms);
            }
        });

        // Written 10 ms at a time.
        const int fd = ::open(fifo().c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const size_t from = recording->recorded();
        const auto begin = std::chrono::steady_clock::now();
        std::thread stall_thread([&] {
            if (!stall) return;
            std::this_thread::sleep_until(begin + stall->at);
            Sound_Device_Lock_Guard lock(speaker);
            std::this_thread::sleep_for(stall->length);
        });
        for (size_t at = 0, block = 0; fd >= 0 && at < input.size(); at += 480, ++block) {
            const size_t n = std::min<size_t>(480, input.size() - at);
            EXPECT_EQ(write(fd, input.data() + at, n * 2), ssize_t(n * 2));
            std::this_thread::sleep_until(begin + (block + 1) * 10ms);
        }
        stall_thread.join();
        EXPECT_TRUE(recording->wait_for(from, input.size() + kRate * 3 / 2, 60s)) << "the recording stopped";
        done = true;
        relay_thread.join();
        if (fd >= 0) ::close(fd);
        {
            Sound_Device_Lock_Guard lock(microphone);
            microphone.closeCaptureForConnection(connection);
        }
        {
            Sound_Device_Lock_Guard lock(speaker);
            speaker.closePlaybackForConnection(connection);
        }
        listener.reset();
        talker.reset();
        return recording->stop(from);
    }

    velmora_test::Temp_Dir dir;
    std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
    std::optional<Monitor_Recording> recording;
};

// `reference` as heard in `output`, aligned once for the whole of it (within two seconds) and printed part by
// part (half a second each, own lags searched within 100 ms of the one).
velmora_test::audio::Timeline heard(const Samples& reference, const Samples& output, const char* what)
{
    const auto t = velmora_test::audio::timeline(reference, output, kRate / 2, 2 * kRate, kRate / 10);
    std::printf("%s: delay %.1f ms, correlation %.3f\n", what, t.lag / 48.0, t.correlation);
    for (const auto& part : t.parts) {
        std::printf("  part at %.1f s: %s%.3f, own delay %.1f ms\n", static_cast<double>(part.at) / kRate,
                    part.quiet ? "(quiet) " : "", part.correlation, part.lag / 48.0);
    }
    return t;
}

// Every part with sound is heard, and near the one delay: no stall at the start and no jump (either moves
// the parts after it off the one delay), no gap (it spoils its part). `off` is how far a part may be: the
// jitter buffer may grow its delay by a frame or two when packets come late, which also lowers the whole
// recording's correlation at one delay.
void expect_heard_whole(const velmora_test::audio::Timeline& t, double whole, double each, int64_t off)
{
    EXPECT_GE(t.correlation, whole);
    std::optional<int64_t> previous;
    int moves = 0;
    for (const auto& part : t.parts) {
        if (part.quiet) continue;
        const double at = static_cast<double>(part.at) / kRate;
        // The part in which the jitter buffer grew holds the silence it grew by (a frame, 20 ms): it is heard,
        // not whole. Seen on a loaded machine: 0.52 there, 0.94-0.98 in every other part.
        const bool moved = previous && std::abs(part.lag - *previous) >= kRate / 100;
        previous = part.lag;
        moves += moved;
        EXPECT_GE(part.correlation, moved ? each / 2 : each) << "a gap in the part at " << at << " s";
        EXPECT_LE(std::abs(part.lag - t.lag), off) << "the part at " << at << " s is off the one delay";
    }
    EXPECT_LE(moves, 2) << "the delay moved in " << moves << " parts";
}

TEST_F(PulseLoop, SpeechFromThePipeComesBackOutOfTheSinkMonitor)
{
    const Samples speech = velmora_test::audio::read_wave(velmora_test::audio::make_speech(dir.path(), kRate)).samples;
    const Samples left = run_loop(speech, "spk");
    ASSERT_GT(left.size(), speech.size());
    const auto t = heard(speech, left, "loop through the sound server");
    EXPECT_GE(t.lag, 0) << "heard before it was said";
    expect_heard_whole(t, 0.3, 0.7, kRate / 20);
}

// The listener's sound thread stalls (its sound lock held for 300 ms in the middle of a sweep) while the
// talker's packets keep coming: the sink runs dry, and what of the stall the playback keeps adds to its delay.
// Within the second of silence after the sweep that delay is gone: a second sweep is heard where the first was
// before the stall.
TEST_F(PulseLoop, TheDelayAStallAddedIsGoneAfterASecondOfSilence)
{
    const Samples sweep = make_sweep(dir.path(), kRate);  // half a second of silence, 3 s of sweep, half a second more
    const size_t again = sweep.size();
    Samples input = sweep;
    input.insert(input.end(), sweep.begin(), sweep.end());
    constexpr size_t kStallAt = 2 * kRate;
    const Samples left = run_loop(input, "spk", Stall{2000ms, 300ms});
    ASSERT_GT(left.size(), input.size());

    // Own lags searched within 600 ms: the stall may move what follows it by up to its length.
    const auto t = velmora_test::audio::timeline(input, left, kRate / 2, 2 * kRate, kRate * 6 / 10);
    std::vector<int64_t> before, after_stall, after_silence;
    for (const auto& part : t.parts) {
        std::printf("  part at %.1f s: %s%.3f, own delay %.1f ms\n", static_cast<double>(part.at) / kRate,
                    part.quiet ? "(quiet) " : "", part.correlation, part.lag / 48.0);
        if (part.quiet) continue;
        if (part.at + kRate / 2 <= kStallAt) before.push_back(part.lag);
        else if (part.at >= kStallAt + kRate / 2 && part.at < again) after_stall.push_back(part.lag);
        else if (part.at >= again) after_silence.push_back(part.lag);
    }
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after_silence.empty());
    std::printf("delay before the stall %.1f ms, after it %.1f ms, after the silence %.1f ms\n",
                before.back() / 48.0, after_stall.empty() ? 0.0 : after_stall.back() / 48.0,
                after_silence.front() / 48.0);

    // The stall ran the sink dry: at least 100 ms of silence where the sweep was due.
    std::vector<std::pair<size_t, size_t>> windows;
    for (size_t at = kStallAt + static_cast<size_t>(std::max<int64_t>(before.back(), 0)); windows.size() < 60;
         at += kRate / 100)
        windows.emplace_back(at, at + kRate / 100);
    size_t run = 0, longest = 0;
    for (const double level : velmora_test::audio::levels_db(left, windows)) {
        run = level < -50.0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 10u) << "the stall ran nothing dry: the test forced no underflow";

    // The playback keeps up to two packets (40 ms) to spare against late ones, which may be more than it kept
    // before the stall.
    for (const int64_t lag : after_silence)
        EXPECT_LE(std::abs(lag - before.back()), kRate / 20) << "the delay the stall added stayed";
}

// A 22050 Hz sentence played once as a wave file on a connection of the default playback device: the sink plays
// it resampled to 48 kHz. Unlike the voice loop nothing lossy lies on the way, so it must match closely.
TEST_F(PulseLoop, A22050HzWaveFileOnTheDefaultDeviceComesBackResampled)
{
    const auto path = velmora_test::audio::make_speech(dir.path(), 22050, 1, "sentence.wav");
    const Samples reference =
        velmora_test::audio::resample(velmora_test::audio::read_wave(path).samples, 22050, kRate);

    velmora_test::Temp_Dir resources;
    auto audio = create_audio(resources.path().string(), {});
    Sound_Device_Manager& devices = *audio->get_sound_device_manager();
    Loop_Connection connection;
    I_Playback* playback = nullptr;
    I_Decode_Manager* decoder = nullptr;
    {
        Sound_Device_Lock_Guard lock(devices);
        ASSERT_EQ(devices.openPlaybackForConnection(playback, decoder, connection, "PulseAudio",
                                                    "vl.pa.dummy.playbackdefault"),
                  0u);
    }
    ASSERT_TRUE(playback);
    const size_t from = recording->recorded();
    EXPECT_EQ(playback->playWaveFile(kConnection, path.string()), 0u);
    EXPECT_TRUE(recording->wait_for(from, reference.size() + kRate * 3 / 2, 60s)) << "the recording stopped";
    {
        Sound_Device_Lock_Guard lock(devices);
        devices.closePlaybackForConnection(connection);
    }
    audio.reset();

    const Samples left = recording->stop(from);
    ASSERT_GT(left.size(), reference.size());
    const auto t = heard(reference, left, "wave file through the sound server");
    expect_heard_whole(t, 0.95, 0.95, 0);
}

// The sweep of the voice loop played on the default sink: frequency and level kept at the one delay of the
// whole sweep.
TEST_F(PulseLoop, SweepOnTheDefaultPlaybackDeviceKeepsFrequencyAndLevel)
{
    const Samples input = make_sweep(dir.path(), kRate);
    const Samples output = run_loop(input, "vl.pa.dummy.playbackdefault");
    ASSERT_GT(output.size(), input.size());
    expect_sweep_kept(input, output, kRate);
}

}  // namespace
