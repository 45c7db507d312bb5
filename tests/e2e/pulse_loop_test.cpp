// The voice loop once through a real sound server: speech written into a pipe source is captured by the
// built-in backend, encoded, relayed back as a server would, decoded, mixed and played on a null sink, and
// recorded from that sink's monitor. Also a wave file played on a connection through the same pipeline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "pulse_daemon.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/audio_object.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "voice_loop.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test::voice_loop;
using namespace std::chrono_literals;

namespace {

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
            setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
        }
    }
    void TearDown() override
    {
        daemon.reset();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
    }
    std::filesystem::path fifo() const { return dir.path() / "mic.fifo"; }

    // Writes `input` into the pipe source at the pace of real time and returns the left channel of what the
    // sink `playback_id` played meanwhile (and a second after), recorded from the sink's monitor.
    Samples run_loop(const Samples& input, const std::string& playback_id)
    {
        velmora_test::Temp_Dir resources;  // no plug-ins: the built-in backend is the only mode
        auto audio = create_audio(resources.path().string(), {});
        Sound_Device_Manager& devices = *audio->get_sound_device_manager();
        Loop_Connection connection;
        I_PreProcessor* preprocessor = nullptr;
        I_Encoder* encoder = nullptr;
        I_Playback* playback = nullptr;
        I_Decode_Manager* decoder = nullptr;
        {
            Sound_Device_Lock_Guard lock(devices);
            EXPECT_EQ(devices.openCaptureForConnection(preprocessor, encoder, connection, CODEC_OPUS_VOICE, 10,
                                                       "PulseAudio", "mic"),
                      0u);
            EXPECT_EQ(devices.openPlaybackForConnection(playback, decoder, connection, "PulseAudio", playback_id), 0u);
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
        const double seconds = static_cast<double>(input.size()) / 48000 + 1.0;
        std::string raw;
        std::thread recorder = record_monitor(seconds, raw);

        // Written 10 ms at a time.
        const int fd = ::open(fifo().c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const auto begin = std::chrono::steady_clock::now();
        for (size_t at = 0, block = 0; fd >= 0 && at < input.size(); at += 480, ++block) {
            const size_t n = std::min<size_t>(480, input.size() - at);
            EXPECT_EQ(write(fd, input.data() + at, n * 2), ssize_t(n * 2));
            std::this_thread::sleep_until(begin + (block + 1) * 10ms);
        }
        recorder.join();
        done = true;
        relay_thread.join();
        if (fd >= 0) ::close(fd);
        {
            Sound_Device_Lock_Guard lock(devices);
            devices.closeCaptureForConnection(connection);
            devices.closePlaybackForConnection(connection);
        }
        audio.reset();

        return channel(samples_of(raw), 2, 0);
    }

    // Records `seconds` of the sink's monitor, 48 kHz stereo, into `raw`; join the thread to have it.
    std::thread record_monitor(double seconds, std::string& raw) const
    {
        return std::thread([this, seconds, &raw] {
            raw = daemon->read_client_output(
                {"parecord", "--raw", "-d", "spk.monitor", "--format=s16le", "--rate=48000", "--channels=2",
                 "--channel-map=front-left,front-right", "--latency-msec=200"},
                static_cast<size_t>(seconds * 48000) * 4,
                std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000));
        });
    }
    static Samples samples_of(const std::string& raw)
    {
        Samples samples(raw.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return samples;
    }

    // Where `part` of the input (starting at `at`) is heard in `output`: searched from half a second before
    // `at` to a second and a half after. On a loaded machine the server may skip a stretch of time, which
    // shifts everything after it without spoiling the sound, so each part is aligned on its own.
    static velmora_test::audio::Correlation find(const Samples& part, size_t at, const Samples& output)
    {
        const size_t from = at > 24000 ? at - 24000 : 0;
        const size_t to = std::min(output.size(), at + part.size() + 72000);
        if (to <= from + part.size()) return {};
        const Samples heard(output.begin() + static_cast<std::ptrdiff_t>(from),
                            output.begin() + static_cast<std::ptrdiff_t>(to));
        auto found = velmora_test::audio::correlation(part, heard, 48000, 0, 96000);
        found.lag += static_cast<int64_t>(from) - static_cast<int64_t>(at);
        return found;
    }

    // The median correlation of `reference`'s half-second parts, each found in `output` on its own; prints
    // every part. Empty when `reference` is shorter than four seconds.
    static std::optional<double> median_of_parts(const Samples& reference, const Samples& output)
    {
        std::vector<double> parts;
        for (size_t at = 0; at + 24000 <= reference.size(); at += 24000) {
            const auto found = find(Samples(reference.begin() + at, reference.begin() + at + 24000), at, output);
            parts.push_back(found.value);
            std::printf("  part at %.1f s: %.3f, delay %.1f ms\n", at / 48000.0, found.value, found.lag / 48.0);
        }
        if (parts.size() < 8) return std::nullopt;
        std::sort(parts.begin(), parts.end());
        return parts[parts.size() / 2];
    }

    velmora_test::Temp_Dir dir;
    std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
};

TEST_F(PulseLoop, SpeechFromThePipeComesBackOutOfTheSinkMonitor)
{
    const Samples speech = velmora_test::audio::read_wave(velmora_test::audio::make_speech(dir.path(), 48000)).samples;
    const Samples left = run_loop(speech, "spk");
    ASSERT_GT(left.size(), speech.size());
    const auto whole = velmora_test::audio::correlation(speech, left, 48000, 0, 48000);
    std::printf("loop through the sound server: delay %.1f ms, correlation %.3f\n", whole.lag / 48.0, whole.value);
    const auto median = median_of_parts(speech, left);
    ASSERT_TRUE(median) << "the sentence is shorter than four seconds";
    EXPECT_GE(*median, 0.7);
}

// A 22050 Hz sentence played once as a wave file on a connection of the default playback device: the sink plays
// it resampled to 48 kHz. Unlike the voice loop nothing lossy lies on the way, so it must match closely.
TEST_F(PulseLoop, A22050HzWaveFileOnTheDefaultDeviceComesBackResampled)
{
    const auto path = velmora_test::audio::make_speech(dir.path(), 22050, 1, "sentence.wav");
    const Samples reference =
        velmora_test::audio::resample(velmora_test::audio::read_wave(path).samples, 22050, 48000);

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

    // The recording runs two seconds past the sentence, which starts once the recorder's stream is up; `find`
    // looks up to a second and a half late, which covers the device's latency.
    const double seconds = static_cast<double>(reference.size()) / 48000 + 2.0;
    std::string raw;
    std::thread recorder = record_monitor(seconds, raw);
    const auto recording = [&] {
        return !daemon->client({"pactl", "list", "short", "source-outputs"}).out.empty();
    };
    for (int i = 0; i < 200 && !recording(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(playback->playWaveFile(kConnection, path.string()), 0u);
    recorder.join();
    {
        Sound_Device_Lock_Guard lock(devices);
        devices.closePlaybackForConnection(connection);
    }
    audio.reset();

    const Samples recorded = samples_of(raw);
    const Samples left = channel(recorded, 2, 0);
    ASSERT_GT(left.size(), reference.size());
    EXPECT_TRUE(left == channel(recorded, 2, 1)) << "a mono file plays alike on both sides";
    const auto whole = velmora_test::audio::correlation(reference, left, 48000, 0, 96000);
    std::printf("wave file through the sound server: delay %.1f ms, correlation %.3f\n", whole.lag / 48.0,
                whole.value);
    const auto median = median_of_parts(reference, left);
    ASSERT_TRUE(median) << "the sentence is shorter than four seconds";
    EXPECT_GE(*median, 0.95);
}

// The sweep of the voice loop played on the default sink: in 100 ms windows every 200 ms, frequency within 2 %
// and level within 2 dB of what went in.
TEST_F(PulseLoop, SweepOnTheDefaultPlaybackDeviceKeepsFrequencyAndLevel)
{
    const Samples input = make_sweep(dir.path(), 48000);
    const Samples output = run_loop(input, "vl.pa.dummy.playbackdefault");
    ASSERT_GT(output.size(), input.size());
    size_t compared = 0, kept = 0;
    for (size_t start = 24000 + 9600; start + 4800 + 9600 <= 24000 + 144000; start += 9600) {
        // Aligned by the 300 ms around the window, compared on the window itself.
        const Samples around(input.begin() + static_cast<std::ptrdiff_t>(start - 4800),
                             input.begin() + static_cast<std::ptrdiff_t>(start + 9600));
        const auto found = find(around, start - 4800, output);
        const int64_t at = static_cast<int64_t>(start) + found.lag;
        if (found.value < 0.5 || at < 0 || static_cast<size_t>(at) + 4800 > output.size()) {
            std::printf("  %zu ms: not found (%.3f)\n", start / 48, found.value);
            ++compared;
            continue;
        }
        const auto a = velmora_test::audio::analyse_tone(
            Samples(input.begin() + static_cast<std::ptrdiff_t>(start), input.begin() + static_cast<std::ptrdiff_t>(start + 4800)), 48000);
        const auto b = velmora_test::audio::analyse_tone(
            Samples(output.begin() + at, output.begin() + at + 4800), 48000);
        const bool ok = std::abs(b.frequency / a.frequency - 1.0) <= 0.02 && std::abs(b.level_db - a.level_db) <= 2.0;
        std::printf("  %zu ms: %.0f Hz %.1f dB -> %.0f Hz %.1f dB%s\n", start / 48, a.frequency, a.level_db,
                    b.frequency, b.level_db, ok ? "" : " (off)");
        ++compared;
        kept += ok ? 1 : 0;
    }
    EXPECT_GE(compared, 13u);
    // A window that straddles a stretch the server skipped may miss; the sweep itself must come through.
    EXPECT_GE(kept, compared - 2);
}

}  // namespace
