// The built-in sound backend against a real sound server (a private pulseaudio with null sinks and a pipe
// source): what it lists, what it reports when devices come and go, the streams it opens for the host, and how
// it ends when the server goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "audio_fixtures.h"
#include "mock/recording_device_pipeline.h"
#include "pulse_daemon.h"
#include "pulse_recording.h"
#include "recording_log_sink.h"
#include "sound_device_fixture.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_backend.h"
#include "velm_audio/velm_audio/private/sound_device_manager.h"
#include "scoped_environment.h"

namespace com::velmora::audio::pulse {
namespace {

using namespace std::chrono_literals;
namespace audio_test = velmora_test::audio;

// What the backend tells its host, recorded. The data callbacks run on the backend's threads.
struct Host {
    // Supplies the playback samples and returns the number of frames it wrote. An empty function
    // makes playback answer 0 frames. No lock guards it, so tests assign it before the backend is
    // made and its threads can call in.
    std::function<int32_t(const std::string& id, int16_t* samples, int32_t frames)> fill;

    // Hands `this` to the backend as the opaque first argument that each static function casts
    // back to Host. The address must stay valid for as long as a backend uses these callbacks, so
    // a Host has to outlive the backend it was given to.
    BackendCallbacks callbacks{this, &Host::notify, &Host::playback, &Host::capture, &Host::log};

    // Returns a copy made under the lock, so a test can compare the list while the backend's
    // threads go on appending to the original.
    std::vector<std::string> notifications()
    {
        std::lock_guard lock(mutex);
        return notified;
    }
    std::vector<std::string> logLines()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Takes all the copies under one lock, so the echo ids and echo samples belong to the same
    // moment as the returned capture samples. The two out parameters are optional.
    audio_test::Samples captured(std::vector<int32_t>* echo_ids = nullptr, audio_test::Samples* echo = nullptr)
    {
        std::lock_guard lock(mutex);
        if (echo_ids)
            *echo_ids = echo_stream_ids;
        if (echo)
            *echo = echo_samples;
        return capture_samples;
    }

    // Guards the vectors below. The counters are atomics instead, so the playback callback takes
    // no lock while it produces sound.
    std::mutex mutex;
    std::vector<std::string> notified, lines;
    audio_test::Samples capture_samples, echo_samples;
    std::vector<int32_t> echo_stream_ids;
    std::atomic<int> playback_calls{0};
    // Counts the playback calls made on one chosen thread (the sound server's own thread makes the others).
    std::atomic<std::thread::id> watched_thread;
    std::atomic<int> calls_on_watched_thread{0};
    // Interleaved samples per frame, used to size the copy of both the capture and the echo
    // buffer. It must match the format of the opened capture stream: with 2 channels, 480 frames
    // copy 960 samples.
    int capture_channels = 2;

    // Flattens an event into "kind id value", so tests compare whole sequences as strings: kind 2,
    // id hot and value 1 become "2 hot 1".
    static void notify(void* self, int32_t kind, const char* id, int32_t value)
    {
        auto* host = static_cast<Host*>(self);
        std::lock_guard lock(host->mutex);
        host->notified.push_back(std::to_string(kind) + " " + id + " " + std::to_string(value));
    }
    // Runs `fill` directly on the calling thread. Whatever state the function carries, such as a
    // tone's position, is used without a lock here.
    static int32_t playback(void* self, const char* id, BackendAudioBuffer* buffer)
    {
        auto* host = static_cast<Host*>(self);
        // A default-constructed thread id equals no running thread's id, so the count stays at 0
        // until a test stores a thread to watch.
        if (std::this_thread::get_id() == host->watched_thread.load()) ++host->calls_on_watched_thread;
        ++host->playback_calls;
        return host->fill ? host->fill(id, static_cast<int16_t*>(buffer->samples), buffer->frames) : 0;
    }
    static void capture(void* self, const char*, const BackendAudioBuffer* capture, const BackendAudioBuffer* echo)
    {
        auto* host = static_cast<Host*>(self);
        std::lock_guard lock(host->mutex);
        const auto* s = static_cast<const int16_t*>(capture->samples);
        host->capture_samples.insert(host->capture_samples.end(), s, s + capture->frames * host->capture_channels);
        // The echo buffer may be null, and then only the capture side grows. The two sample lists
        // can therefore differ in length and are not aligned index by index.
        if (echo != nullptr) {
            host->echo_stream_ids.push_back(echo->stream_id);
            const auto* e = static_cast<const int16_t*>(echo->samples);
            host->echo_samples.insert(host->echo_samples.end(), e, e + echo->frames * host->capture_channels);
        }
    }
    // Keeps the message text alone; the tests look for messages and not for their channel or
    // level.
    static void log(void* self, const char*, const char* message, int32_t)
    {
        auto* host = static_cast<Host*>(self);
        std::lock_guard lock(host->mutex);
        host->lines.push_back(message);
    }
};

// A sine per channel, continuing across requests.
struct Tones {
    // The number of entries is also the interleaving stride, so it must equal the channel count of
    // the stream being filled.
    std::vector<double> frequencies;
    double amplitude = 0.5;
    // Frames produced since the first request. Deriving the phase from it, and not from the frame
    // within a request, keeps the sine free of jumps where one request ends and the next begins.
    int64_t position = 0;

    // Fills every requested frame and reports them all as written. At 1000 Hz a period is 48
    // frames; with amplitude 0.5 frame 12 holds the peak, 32767 * 0.5 rounded to 16384, which
    // still fits in 16 bits.
    int32_t operator()(int16_t* samples, int32_t frames)
    {
        const size_t channels = frequencies.size();
        for (int32_t f = 0; f < frames; ++f, ++position)
            for (size_t c = 0; c < channels; ++c)
                samples[f * channels + c] = static_cast<int16_t>(
                    std::lround(32767 * amplitude * std::sin(2 * M_PI * frequencies[c] * position / 48000.0)));
        return frames;
    }
};

// Waits (at most 10 s) for `done`.
bool eventually(const std::function<bool()>& done)
{
    // 1000 sleeps of 10 ms make the 10 s. Time spent inside `done` comes on top, so a predicate
    // that itself waits stretches the limit.
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return done();
}

// Runs each test against its own sound server. The usual order is start_daemon, which points the
// environment at the server, then `host.fill`, then make_backend, then the stream helpers. The
// helpers dereference `backend` and `daemon` without a check, so those steps must come first.
class PulseBackendTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but gtest still calls TearDown, which
    // therefore has to cope with a backend and a daemon that were not made.
    void SetUp() override
    {
        std::string missing;
        if (!velmora_test::pulse_tools_available())
            GTEST_SKIP() << "pulseaudio or its clients are not installed";
        if (!audio_test::tools_available(&missing))
            GTEST_SKIP() << missing << " missing";
    }

    void TearDown() override
    {
        // The backend goes first, while its server still runs, so its threads end before the
        // server and the environment are taken away. Clearing the variables afterwards keeps the
        // next test's client library from looking for this test's server.
        backend.reset();
        daemon.reset();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
    }

    // The library finds the server through the environment, as it would find a user's.
    void start_daemon(const std::vector<std::string>& modules = {})
    {
        daemon = std::make_unique<velmora_test::Pulse_Daemon>(modules);
        for (const std::string& assignment : daemon->client_env()) {
            // Splits at the first '=', so a value may itself contain one: "A=b=c" gives the name
            // "A" and the value "b=c".
            const size_t eq = assignment.find('=');
            velmora_test::set_environment_variable(assignment.substr(0, eq), assignment.substr(eq + 1));
        }
    }

    // Throws on failure where the tests would use ASSERT: the gtest macro returns from the
    // function without a value, which a function returning a reference does not allow.
    PA& make_backend()
    {
        std::unique_ptr<I_Sound_Backend> made;
        const int32_t code = createPulseAudioBackend(&host.callbacks, made);
        if (code != SOUNDBACKEND_OK)
            throw std::runtime_error("backend not made: " + std::to_string(code));
        backend.reset(static_cast<PA*>(made.release()));
        // The host lists the devices before it opens one: by then the connection is up (a loaded machine may
        // take a while to let the server take it).
        if (daemon) {
            // Skipped when no daemon was set up, so a test that points PULSE_SERVER at a socket of
            // its own gets its unconnected backend back at once. With a daemon that is not
            // running, the loop would use up the 20 s and throw.
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (backend->enumDevices(DEVICETYPE_PLAYBACK).code != SOUNDBACKEND_OK) {
                if (std::chrono::steady_clock::now() > until) throw std::runtime_error("backend not connected");
            }
        }
        return *backend;
    }

    // The host's DSP lock, held around the calls that wait on the main loop.
    struct Locked {
        // Released by the destructor, so a failing ASSERT or an early return cannot leave the main
        // loop stopped. The open, start and close helpers take this lock themselves; code already
        // inside a Locked scope calls the backend's methods directly and so does not take it a
        // second time on the same thread.
        explicit Locked(PA& p) : pa(p) { pa.lockDSP(); }
        ~Locked() { pa.unlockDSP(); }
        PA& pa;
    };

    Backend_Result<BackendStreamFormat> open(int32_t type, const std::string& id, int32_t open_id = 1)
    {
        Locked lock(*backend);
        return backend->openDevice(type, id, open_id);
    }
    int32_t start(int32_t type, const std::string& id, int32_t open_id = 1)
    {
        Locked lock(*backend);
        return backend->startDevice(type, id, open_id);
    }
    // This helper and `open` hide the POSIX functions of the same names inside the tests, which is
    // why the file descriptor calls there are written with a leading `::`.
    int32_t close(int32_t type, const std::string& id, int32_t open_id = 1)
    {
        Locked lock(*backend);
        return backend->closeDevice(type, id, open_id);
    }

    std::vector<BackendDevice> listed(int32_t type)
    {
        const auto result = backend->enumDevices(type);
        EXPECT_EQ(result.code, SOUNDBACKEND_OK);
        return result.value;
    }

    // Returns void because ASSERT_EQ needs it. The arguments go to the client one by one, without
    // a shell.
    void pactl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = daemon->client(argv);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    // The command runs through `sh -c`, so the shell splits the text into the module name and its
    // arguments; a value with spaces would need quotes of its own. The result is the module index
    // that pactl prints, ready for "unload-module".
    std::string load_module(const std::string& module)
    {
        const auto result = daemon->client({"sh", "-c", "pactl load-module " + module});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::string index = result.out;
        // pactl ends the index with a newline, which would otherwise become part of the argument
        // of a later unload.
        index.erase(std::remove(index.begin(), index.end(), '\n'), index.end());
        return index;
    }

    audio_test::Samples record(const std::string& source, int channels, const std::string& map, double seconds)
    {
        return audio_test::record_monitor(*daemon, source, channels, map, seconds);
    }
    static audio_test::Samples channel_of(const audio_test::Samples& frames, int channels, int channel)
    {
        return audio_test::channel_of(frames, channels, channel);
    }

    // Declared before the backend and so destroyed after it: the backend holds a pointer to the
    // callbacks in here and may call them from its threads until it is gone.
    Host host;
    std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
    std::unique_ptr<PA> backend;
};

// ---- Devices -------------------------------------------------------------------------------------------------

TEST_F(PulseBackendTest, ListsDevicesByDescriptionAndNeverAMonitor)
{
    velmora_test::Temp_Dir dir;
    start_daemon({"module-null-sink rate=48000 sink_name=hp sink_properties=device.description=Headphones",
                  "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" +
                      (dir.path() / "mic.fifo").string() + " source_properties=device.description=Microphone"});
    make_backend();
    // The sink "spk" comes with the daemon and "hp" was added by the module above. Each null sink
    // also brings a monitor source, so the server holds three sources while the capture list below
    // must show just the microphone.
    EXPECT_EQ(listed(DEVICETYPE_PLAYBACK),
              (std::vector<BackendDevice>{{"spk", "Null Output"}, {"hp", "Headphones"}}));
    EXPECT_EQ(listed(DEVICETYPE_CAPTURE), (std::vector<BackendDevice>{{"mic", "Microphone"}}));
    EXPECT_EQ(backend->enumDevices(3).code, SOUNDBACKEND_UNKNOWN_DEVICETYPE);
    // The default names the device the sound server chose: its first sink, and its one real source.
    EXPECT_EQ(backend->getDefaultDevice(DEVICETYPE_PLAYBACK).value,
              (BackendDevice{"vl.pa.dummy.playbackdefault", "Default (Null Output)"}));
    EXPECT_EQ(backend->getDefaultDevice(DEVICETYPE_CAPTURE).value,
              (BackendDevice{"vl.pa.dummy.capturedefault", "Default (Microphone)"}));
}

TEST_F(PulseBackendTest, WithoutAServerDevicesAreNotConnectedAndDefaultsStillAnswer)
{
    // A socket that takes the connection and never answers: the server information never arrives.
    velmora_test::Temp_Dir dir;
    const std::string path = (dir.path() / "silent").string();
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the structure and copying at most one byte less than the field holds keeps the path
    // terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing accepts. The kernel completes the client's connect from the listen queue, so the
    // library sees an open connection on which no answer comes.
    ASSERT_EQ(listen(silent, 4), 0);
    velmora_test::set_environment_variable("PULSE_SERVER", ("unix:" + path));
    make_backend();
    ASSERT_NE(backend, nullptr);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(backend->enumDevices(DEVICETYPE_PLAYBACK).code, SOUNDBACKEND_NOT_CONNECTED);
    // The bound sits a little under 500 ms, so that a timer rounding down does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 450ms);  // it gave the server its half second
    EXPECT_EQ(backend->getDefaultDevice(DEVICETYPE_CAPTURE).value,
              (BackendDevice{"vl.pa.dummy.capturedefault", "Default"}));
    EXPECT_EQ(backend->getDefaultDevice(0).code, SOUNDBACKEND_UNKNOWN_DEVICETYPE);
    // The backend is destroyed while the listening socket is still open, so the connection stays
    // merely silent up to the end and does not turn into a lost one.
    backend.reset();
    ::close(silent);
}

// Nothing listens where the server would: the host's listing is answered after a moment, without the half
// second that a server which took the connection gets; a server coming later announces its devices.
TEST_F(PulseBackendTest, WithNoServerAtAllAListingDoesNotWaitForOne)
{
    velmora_test::Temp_Dir dir;
    // The directory is new and no socket is created in it, so connecting fails at once. That is
    // the difference from the silent server, which takes the connection.
    velmora_test::set_environment_variable("PULSE_SERVER", ("unix:" + (dir.path() / "nobody").string()));
    make_backend();
    ASSERT_NE(backend, nullptr);
    // Counts the log lines containing the text, from a fresh copy of the log at each call, so it
    // can be polled while the backend is still writing.
    const auto logged = [&](const char* text) {
        const auto lines = host.logLines();
        return std::count_if(lines.begin(), lines.end(),
                             [text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Once the first connection has failed, the first listing knows no server listens and does not wait its
    // moment for one.
    ASSERT_TRUE(eventually([&] { return logged("server still not reachable") > 0; }))
        << ::testing::PrintToString(host.logLines());
    EXPECT_EQ(backend->enumDevices(DEVICETYPE_PLAYBACK).code, SOUNDBACKEND_NOT_CONNECTED);
    // Two messages can record that a listing gave up waiting, depending on whether the first
    // connection attempt had already failed. Their sum is what must stay at 1 however many calls
    // follow.
    const auto waitsCut = [&] { return logged("no sound server listens") + logged("no sound server answers yet"); };
    EXPECT_EQ(logged("no sound server listens"), 1) << ::testing::PrintToString(host.logLines());
    EXPECT_EQ(waitsCut(), 1) << ::testing::PrintToString(host.logLines());
    // The default devices, asked for as the backend is registered, are answered as "Default"; that moment
    // was given once, so neither they nor a second listing wait for a server again.
    const auto playback = backend->getDefaultDevice(DEVICETYPE_PLAYBACK);
    EXPECT_EQ(playback.code, SOUNDBACKEND_OK);
    EXPECT_EQ(playback.value.name, "Default");
    EXPECT_EQ(backend->getDefaultDevice(DEVICETYPE_CAPTURE).value.name, "Default");
    EXPECT_EQ(backend->enumDevices(DEVICETYPE_CAPTURE).code, SOUNDBACKEND_NOT_CONNECTED);
    EXPECT_EQ(waitsCut(), 1) << ::testing::PrintToString(host.logLines());
}

// An arrival is two events, kind 2 and then kind 4 with value 1; a departure is kind 4 with value
// 4 and then kind 3. In kinds 2 and 3 the last number is the direction: 1 for the sink "hot", 2
// for the source "usbmic".
TEST_F(PulseBackendTest, DevicesThatComeAndGoAreReportedInPairs)
{
    velmora_test::Temp_Dir dir;
    start_daemon();
    make_backend();
    ASSERT_EQ(listed(DEVICETYPE_PLAYBACK).size(), 1u);

    const std::string sink = load_module("module-null-sink rate=48000 sink_name=hot");
    // Waits for "at least" and compares exactly afterwards, so a surplus event shows up as a
    // readable difference in the list and not as a timeout.
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 2; }));
    EXPECT_EQ(host.notifications(), (std::vector<std::string>{"2 hot 1", "4 hot 1"}));  // its monitor: nothing
    EXPECT_EQ(listed(DEVICETYPE_PLAYBACK).back(), (BackendDevice{"hot", "Null Output"}));

    pactl({"unload-module", sink});
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 4; }));
    const std::string source = load_module("module-pipe-source source_name=usbmic format=s16le rate=48000 file=" +
                                           (dir.path() / "usb.fifo").string());
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 6; }));
    pactl({"unload-module", source});
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 8; }));
    // Leaves time for a stray extra event to arrive; without the pause the exact comparison could
    // pass before it came.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.notifications(),
              (std::vector<std::string>{"2 hot 1", "4 hot 1", "4 hot 4", "3 hot 1", "2 usbmic 2", "4 usbmic 1",
                                        "4 usbmic 4", "3 usbmic 2"}));
    EXPECT_EQ(listed(DEVICETYPE_PLAYBACK).size(), 1u);
}

TEST_F(PulseBackendTest, ASinkThatCameAndWentUnseenIsNeverReported)
{
    start_daemon();
    make_backend();
    ASSERT_EQ(listed(DEVICETYPE_PLAYBACK).size(), 1u);
    {
        // The main loop is held: both events wait for it and arrive together.
        Locked lock(*backend);
        // pactl is a process with its own connection to the server, so loading and unloading work
        // while this backend's main loop is held. By the time the backend can ask about "brief",
        // the sink is gone.
        const std::string brief = load_module("module-null-sink rate=48000 sink_name=brief");
        pactl({"unload-module", brief});
    }
    // This sink serves as a marker. Its events follow those of "brief", so once its pair has
    // arrived, anything reported for "brief" would already stand before it in the list.
    load_module("module-null-sink rate=48000 sink_name=after");
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.notifications(), (std::vector<std::string>{"2 after 1", "4 after 1"}));
}

// ---- Streams -------------------------------------------------------------------------------------------------

TEST_F(PulseBackendTest, DefaultPlaybackToneComesBackFromTheMonitor)
{
    start_daemon();
    Tones tones{{1000.0, 1000.0}};
    // The lambda owns a copy of the generator and is mutable, so the position advances inside
    // `host.fill` and the local `tones` stays at 0.
    host.fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    make_backend();
    const auto format = open(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault");
    ASSERT_EQ(format.code, SOUNDBACKEND_OK);
    EXPECT_EQ(format.value.channels, 2);
    EXPECT_EQ(format.value.bits_per_sample, 16);
    EXPECT_EQ(format.value.sample_rate, 48000);
    // Bits 0 and 1 are front left and front right. The 5.1 sink in the next test has the six
    // lowest bits set, 0x3F.
    EXPECT_EQ(format.value.channel_mask, 0x3);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault"), SOUNDBACKEND_OK);
    // Lets the stream get going before the recording starts, so that it does not open with
    // silence.
    std::this_thread::sleep_for(200ms);
    const auto recorded = record("spk.monitor", 2, "front-left,front-right", 1.0);
    const auto tone = audio_test::typical_tone(channel_of(recorded, 2, 1), 48000, 4800, 4800);
    EXPECT_NEAR(tone.frequency, 1000.0, 20.0);
    // Half of full scale is 20 * log10(0.5), about -6.0 dB, so anything from about -8 to -4 dB
    // passes.
    EXPECT_NEAR(tone.level_db, 20 * std::log10(0.5), 2.0);
    EXPECT_EQ(close(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault"), SOUNDBACKEND_OK);
}

TEST_F(PulseBackendTest, EachDeviceChannelOfA51SinkCarriesItsOwnSpeakersTone)
{
    const std::string map = "front-left,front-right,rear-left,rear-right,front-center,lfe";
    start_daemon({"module-null-sink rate=48000 sink_name=surround channels=6 channel_map=" + map});
    // The host fills speakers in ascending bit order; speaker k gets 300 + 200k Hz.
    Tones tones{{300, 500, 700, 900, 1100, 1300}, 0.3};
    // Six frequencies make six interleaved samples per frame, which has to agree with the 6
    // channels expected of the format below.
    host.fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    make_backend();
    const auto format = open(DEVICETYPE_PLAYBACK, "surround");
    ASSERT_EQ(format.code, SOUNDBACKEND_OK);
    EXPECT_EQ(format.value.channels, 6);
    EXPECT_EQ(format.value.channel_mask, 0x3F);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "surround"), SOUNDBACKEND_OK);
    std::this_thread::sleep_for(200ms);
    const auto recorded = record("surround.monitor", 6, map, 0.6);
    // Device order FL FR RL RR FC LFE; speaker ranks FL0 FR1 FC2 LFE3 RL4 RR5.
    const int rank_of_device_channel[] = {0, 1, 4, 5, 2, 3};
    for (int i = 0; i < 6; ++i) {
        const auto tone = audio_test::typical_tone(channel_of(recorded, 6, i), 48000, 4800, 4800);
        // Device channel 2 is rear left, the speaker of rank 4, so it must carry 300 + 200 * 4 =
        // 1100 Hz; channel 4, front center, has rank 2 and carries 700 Hz. Passing the channels
        // through in the host's order would put 700 Hz on rear left.
        EXPECT_NEAR(tone.frequency, 300.0 + 200.0 * rank_of_device_channel[i], 10.0) << "device channel " << i;
    }
}

TEST_F(PulseBackendTest, PipeSpeechArrivesAsCaptureWithThePlayedEchoBesideIt)
{
    velmora_test::Temp_Dir dir;
    const auto fifo = dir.path() / "mic.fifo";
    start_daemon({"module-pipe-source source_name=mic format=s16le rate=48000 channels=2 file=" + fifo.string()});
    const auto speech = audio_test::read_wave(audio_test::make_speech(dir.path(), 48000, 1)).samples;
    const audio_test::Samples played = audio_test::make_tone(dir.path(), 48000, 440.0, 3.0, 0.3);
    // Puts the one-channel tone on both output channels. `at` lives in the lambda and runs on from
    // request to request, so the tone is played once from start to end.
    host.fill = [played, at = size_t{0}](const std::string&, int16_t* s, int32_t n) mutable {
        for (int32_t f = 0; f < n; ++f, ++at)
            s[2 * f] = s[2 * f + 1] = at < played.size() ? played[at] : 0;
        // Zeros past the end of the tone still count as frames delivered, so the stream keeps
        // being fed while the rest of the speech is captured.
        return n;
    };
    make_backend();
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "spk", 3).code, SOUNDBACKEND_OK);
    ASSERT_EQ(open(DEVICETYPE_CAPTURE, "mic", 4).code, SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "spk", 3), SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_CAPTURE, "mic", 4), SOUNDBACKEND_OK);
    {
        Locked lock(*backend);
        // The order is capture device, played device, open id of the capture: 4 belongs to "mic",
        // while "spk" was opened with 3.
        const auto echo = backend->associateAECDevice("mic", "spk", 4);
        ASSERT_EQ(echo.code, SOUNDBACKEND_OK);
        EXPECT_EQ(echo.value.channels, 2);
        EXPECT_EQ(echo.value.channel_mask, 1);  // the echo stream id
    }

    // Opening a FIFO for writing waits until a reader has it open; here the server's pipe source
    // is the reader. `::` picks the system call over the fixture's helper.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto begin = std::chrono::steady_clock::now();
    // Feeds the speech as a live microphone would: 480 samples are 10 ms at 48 kHz, and each is
    // doubled because the source has two channels. The last block may be shorter.
    for (size_t at = 0, block = 0; at < speech.size(); at += 480, ++block) {
        std::vector<int16_t> stereo;
        for (size_t i = at; i < std::min(at + 480, speech.size()); ++i)
            stereo.insert(stereo.end(), {speech[i], speech[i]});
        // A full block is 480 frames * 2 channels * 2 bytes = 1920 bytes. A partial write would
        // shift the samples that follow and spoil the correlation, so the whole count is required.
        ASSERT_EQ(write(fd, stereo.data(), stereo.size() * 2), ssize_t(stereo.size() * 2));
        // Sleeps until a time counted from `begin`, not for a fixed span, so the cost of writing
        // does not add up: block 99 ends at 1000 ms whatever the earlier ones took.
        std::this_thread::sleep_until(begin + (block + 1) * 10ms);
    }
    // Gives the last blocks time to pass through the server and reach the host before its samples
    // are read.
    std::this_thread::sleep_for(300ms);
    ::close(fd);

    std::vector<int32_t> echo_ids;
    audio_test::Samples echo;
    const auto captured = channel_of(host.captured(&echo_ids, &echo), 2, 0);
    ASSERT_GT(captured.size(), speech.size() / 2);
    EXPECT_GE(audio_test::correlation(speech, captured, 48000, 0, 48000).value, 0.999);
    // Checked first because all_of is true for an empty range, so a capture without any echo would
    // pass the next line.
    ASSERT_FALSE(echo_ids.empty());
    EXPECT_TRUE(std::all_of(echo_ids.begin(), echo_ids.end(), [](int32_t id) { return id == 1; }));
    // An underrun under load leaves gaps in the monitor: judge the echo by the tone it carries.
    const auto echo_left = channel_of(echo, 2, 0);
    EXPECT_NEAR(audio_test::typical_tone(echo_left, 48000, 4800, 4800).frequency, 440.0, 440.0 * 0.02);
    EXPECT_GE(audio_test::correlation(played, echo_left, 48000, 0, 96000).value, 0.5);
}

TEST_F(PulseBackendTest, RequestHeldBackByLockDspIsServedInsideUnlockDsp)
{
    start_daemon();
    Tones tones{{500.0, 500.0}};
    host.fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    make_backend();
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "spk").code, SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "spk"), SOUNDBACKEND_OK);
    std::this_thread::sleep_for(300ms);
    size_t kept = 0;
    int calls_before = 0;
    backend->lockDSP();
    // A host call waiting on the main loop lets requests in while the DSP lock stays held.
    for (int i = 0; i < 40 && backend->dspGate().kept() == 0; ++i) {
        // Only the main loop lock is released, for up to 40 turns of 50 ms. The server's thread
        // can then ask for samples, finds the DSP lock taken and leaves the request with the gate.
        // The main loop is locked again before each check, so unlockDSP later finds it held.
        pa_threaded_mainloop_unlock(backend->mainloop());
        std::this_thread::sleep_for(50ms);
        pa_threaded_mainloop_lock(backend->mainloop());
    }
    kept = backend->dspGate().kept();
    // Read after the last turn and while both locks are held, so a later rise in the count comes
    // from the unlock or from what follows it.
    calls_before = host.playback_calls.load();
    // Set before the unlock, since the kept request is served inside that call and would otherwise
    // go uncounted.
    host.watched_thread = std::this_thread::get_id();
    backend->unlockDSP();
    EXPECT_GT(kept, 0u);
    EXPECT_GT(host.playback_calls.load(), calls_before);
    // The kept request was served by the unlocking thread itself; requests arriving after the unlock are the
    // sound server thread's, so the last caller proves nothing.
    EXPECT_GT(host.calls_on_watched_thread.load(), 0);
}

TEST_F(PulseBackendTest, OpenIdsAndTablesGuardEachStream)
{
    start_daemon({"module-null-sink rate=48000 sink_name=other"});
    Tones tones{{500.0, 500.0}};
    host.fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    make_backend();
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "spk", 5).code, SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "spk", 5), SOUNDBACKEND_OK);
    // A monitor is left out of the device list but can still be opened by name. "other" is thereby
    // open for capture and not for playback, which the echo case below depends on.
    ASSERT_EQ(open(DEVICETYPE_CAPTURE, "other.monitor", 6).code, SOUNDBACKEND_OK);

    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    // The lambdas run later, in table order, against the two streams opened above. Each call is
    // expected to fail and to leave those streams as they were, so one case does not disturb the
    // next.
    const Case cases[] = {
        {"second open", [&] { return open(DEVICETYPE_PLAYBACK, "spk", 9).code; }, SOUNDBACKEND_DEVICE_ALREADY_OPEN},
        {"wrong open id", [&] { return close(DEVICETYPE_PLAYBACK, "spk", 9); }, SOUNDBACKEND_WRONG_OPEN_ID},
        {"not open", [&] { return start(DEVICETYPE_PLAYBACK, "other", 5); }, SOUNDBACKEND_DEVICE_NOT_OPEN},
        {"echo only captured",
         [&] {
             // The capture side is open with the right id, so the call gets as far as the echo
             // side. There "other.monitor" is not open for playback: the two directions are kept
             // apart even for equal names.
             Locked lock(*backend);
             return backend->associateAECDevice("other.monitor", "other.monitor", 6).code;
         },
         SOUNDBACKEND_ECHO_DEV_NOT_OPEN},
        {"echo of a closed capture",
         [&] {
             // Here it is the capture "mic" that is not open, while "spk" is playing. The code
             // names the capture side, unlike in the case before.
             Locked lock(*backend);
             return backend->associateAECDevice("mic", "spk", 6).code;
         },
         SOUNDBACKEND_DEVICE_NOT_OPEN},
        {"bad type", [&] { return start(0, "spk", 5); }, SOUNDBACKEND_UNKNOWN_DEVICETYPE},
        {"unknown sink", [&] { return open(DEVICETYPE_PLAYBACK, "nosuch", 2).code; }, SOUNDBACKEND_DEVICE_INITIALIZE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.code) << c.what;

    // The first stream went on playing through all of that.
    const int calls = host.playback_calls.load();
    EXPECT_TRUE(eventually([&] { return host.playback_calls.load() > calls; }));
    EXPECT_EQ(start(DEVICETYPE_PLAYBACK, "spk", 5), SOUNDBACKEND_ALREADY_STARTED);
    EXPECT_EQ(close(DEVICETYPE_PLAYBACK, "spk", 5), SOUNDBACKEND_OK);
    EXPECT_EQ(close(DEVICETYPE_PLAYBACK, "spk", 5), SOUNDBACKEND_DEVICE_NOT_OPEN);
    EXPECT_EQ(close(DEVICETYPE_CAPTURE, "other.monitor", 6), SOUNDBACKEND_OK);
    // The closed stream waits for the server's word that it is gone, and then goes.
    EXPECT_TRUE(eventually([&] {
        // The lock is taken anew for each look and dropped during the sleep between two looks.
        // Held throughout, it would keep the main loop from handling the very report this waits
        // for.
        Locked lock(*backend);
        return backend->parkedCount() == 0;
    }));
}

// ---- Through the device manager ------------------------------------------------------------------------------

TEST_F(PulseBackendTest, DeviceManagerPlaysListsAndFollowsHotPlugForItsConnections)
{
    using velmora_test::Host_Announcements;
    start_daemon();
    // An empty plugin directory, so the built-in backend from the factory is what the manager has
    // to work with.
    velmora_test::Temp_Dir no_plugins;
    velmora_test::Recording_Capture_Devices capture;
    velmora_test::Recording_Playback_Devices playback;  // left 500 Hz, right 1000 Hz at 10000
    // Announcements are collected in static storage, so whatever an earlier test left there is
    // thrown away first.
    Host_Announcements::take();
    auto manager = std::make_unique<Sound_Device_Manager>(&capture, &playback, &Host_Announcements::json,
                                                          &Host_Announcements::changed, no_plugins.path().string(),
                                                          platform_builtin_backend_factory());
    const std::string listed = manager->deviceListJson(MODE_PLAYBACK, "PulseAudio");
    EXPECT_NE(listed.find("\"vl.pa.dummy.playbackdefault\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"Null Output\""), std::string::npos) << listed;
    EXPECT_EQ(manager->deviceListJson(MODE_CAPTURE, "PulseAudio").find("monitor"), std::string::npos);

    // A connection plays on the default device: its tones come back from the sink's monitor.
    velmora_test::Device_Test_Connection speaker;
    I_Playback* p = nullptr;
    I_Decode_Manager* d = nullptr;
    // The host holds the device lock around these calls, as the backend's stream calls need it.
    const auto locked = [&](const std::function<uint32_t()>& call) {
        // The lock is held for the duration of one call and released before the test waits or
        // records, because the backend needs its main loop in between.
        Sound_Device_Lock_Guard lock(*manager);
        return call();
    };
    ASSERT_EQ(locked([&] {
                  return manager->openPlaybackForConnection(p, d, speaker, "PulseAudio", "vl.pa.dummy.playbackdefault");
              }),
              0u);
    std::this_thread::sleep_for(200ms);
    const auto recorded = record("spk.monitor", 2, "front-left,front-right", 1.0);
    {
        // The backend's thread adds to `requests` while the stream plays, so even the check for
        // emptiness takes the mutex.
        std::lock_guard lock(playback.mutex);
        ASSERT_FALSE(playback.requests.empty());
    }
    // Different tones left and right also catch swapped channels. The expected level is 20 *
    // log10(10000 / 32767), about -10.3 dB.
    for (const auto& [channel, frequency] : {std::pair{0, 500.0}, std::pair{1, 1000.0}}) {
        const auto tone = audio_test::typical_tone(channel_of(recorded, 2, channel), 48000, 4800, 4800);
        EXPECT_NEAR(tone.frequency, frequency, frequency * 0.02) << "channel " << channel;
        EXPECT_NEAR(tone.level_db, 20 * std::log10(10000.0 / 32767.0), 2.0) << "channel " << channel;
    }

    // A sink that comes is announced; a connection on it is told when it goes and when it is back.
    Host_Announcements::take();
    load_module("module-null-sink rate=48000 sink_name=hot sink_properties=device.description=Hotplug");
    ASSERT_TRUE(eventually([&] { return manager->deviceListJson(MODE_PLAYBACK, "PulseAudio").find("Hotplug") !=
                                        std::string::npos; }));
    velmora_test::Device_Test_Connection headset;
    ASSERT_EQ(locked([&] { return manager->openPlaybackForConnection(p, d, headset, "PulseAudio", "hot"); }), 0u);
    // The short list has one tab-separated line per module with the index first. grep picks the
    // line by its sink_name argument and cut keeps the index.
    const auto modules = daemon->client({"sh", "-c", "pactl list short modules | grep sink_name=hot | cut -f1"});
    std::string index = modules.out;
    index.erase(std::remove(index.begin(), index.end(), '\n'), index.end());
    pactl({"unload-module", index});
    // Compares with exactly 1, so being told twice about the same loss would fail as well.
    EXPECT_TRUE(eventually([&] { return headset.playback_lost == 1; }));
    EXPECT_EQ(manager->deviceListJson(MODE_PLAYBACK, "PulseAudio").find("Hotplug"), std::string::npos);
    load_module("module-null-sink rate=48000 sink_name=hot sink_properties=device.description=Hotplug");
    EXPECT_TRUE(eventually([&] { return headset.playback_back == 1; }));
    EXPECT_EQ(speaker.playback_lost, 0);
    // `take` was last called before the sink was loaded, so what it returns now covers the
    // hot-plug alone. One JSON announcement naming the new sink is enough; their number depends on
    // timing.
    bool announced = false;
    for (const std::string& line : Host_Announcements::take())
        announced = announced || (line.starts_with("json ") && line.find("Hotplug") != std::string::npos);
    EXPECT_TRUE(announced);
    EXPECT_EQ(locked([&] { return manager->closePlaybackForConnection(headset); }), 0u);
    EXPECT_EQ(locked([&] { return manager->closePlaybackForConnection(speaker); }), 0u);
    // Destroyed by hand here because the connections were declared after the manager and would
    // otherwise go before it. It also ends the backend while the server still runs.
    manager.reset();
}

TEST_F(PulseBackendTest, DeviceManagerReopensWhatWasOpenWhenTheServerIsBack)
{
    using velmora_test::Host_Announcements;
    start_daemon();
    velmora_test::Temp_Dir no_plugins;
    velmora_test::Recording_Capture_Devices capture;
    velmora_test::Recording_Playback_Devices playback;  // left 500 Hz, right 1000 Hz at 10000
    auto manager = std::make_unique<Sound_Device_Manager>(&capture, &playback, &Host_Announcements::json,
                                                          &Host_Announcements::changed, no_plugins.path().string(),
                                                          platform_builtin_backend_factory());
    const auto locked = [&](const std::function<uint32_t()>& call) {
        Sound_Device_Lock_Guard lock(*manager);
        return call();
    };
    I_Playback* p = nullptr;
    I_Decode_Manager* d = nullptr;
    // `named` opens the sink by its own id and `following` opens the default entry. Both end up on
    // "spk", but the loss of the server is reported to the first and kept from the second.
    velmora_test::Device_Test_Connection named, following;
    ASSERT_EQ(locked([&] { return manager->openPlaybackForConnection(p, d, named, "PulseAudio", "spk"); }), 0u);
    ASSERT_EQ(locked([&] {
                  return manager->openPlaybackForConnection(p, d, following, "PulseAudio", "vl.pa.dummy.playbackdefault");
              }),
              0u);
    // Both play the same generator's tone on one sink: what counts is that the sink carries their sound.
    const auto level_on_monitor = [&] {
        // Measures the left channel of one second from the sink's monitor, leaving out the first
        // 4800 samples, which are 0.1 s at 48 kHz.
        const auto left = channel_of(record("spk.monitor", 2, "front-left,front-right", 1.0), 2, 0);
        return audio_test::levels_db(left, {{4800, left.size()}})[0];
    };
    // One stream alone lies near -10 dB, so -20 dB separates sound from silence with room to
    // spare, whether one or two streams are playing.
    EXPECT_GT(level_on_monitor(), -20.0);

    // The server crashes: the named device's user hears it is gone, and its list loses the device (the default
    // entry stays, named after the device it was when the backend started).
    const auto lists_spk = [&] {
        // Looks for the device's own entry by its id field. Searching for a name would also match
        // the default entry, which carries the name of its device.
        return manager->deviceListJson(MODE_PLAYBACK, "PulseAudio").find("\"id\":\"spk\"") != std::string::npos;
    };
    ASSERT_TRUE(lists_spk());
    daemon->kill();
    EXPECT_TRUE(eventually([&] { return named.playback_lost == 1; }));
    EXPECT_TRUE(eventually([&] { return !lists_spk(); }));
    // It comes back: the device is listed and open again for both, and they are heard again.
    daemon->start();
    EXPECT_TRUE(eventually([&] { return named.playback_back == 1; }));
    EXPECT_TRUE(eventually(lists_spk));
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(level_on_monitor(), -20.0);
    // The default entry outlived the crash, so its user hears nothing of the outage although the
    // stream behind it had to be opened again.
    EXPECT_EQ(following.playback_lost, 0);
    // The default device's stream was opened again on the new connection too: heard alone.
    EXPECT_EQ(locked([&] { return manager->closePlaybackForConnection(named); }), 0u);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(level_on_monitor(), -20.0);
    EXPECT_EQ(locked([&] { return manager->closePlaybackForConnection(following); }), 0u);
    manager.reset();
}

// ---- Server gone ---------------------------------------------------------------------------------------------

TEST_F(PulseBackendTest, KilledServerEndsInNotConnectedAndReleasesParkedStreams)
{
    start_daemon();
    Tones tones{{500.0, 500.0}};
    host.fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    make_backend();
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "spk", 1).code, SOUNDBACKEND_OK);
    // The default entry and "spk" lead to the same sink but are separate streams with their own
    // open ids, so one can be closed while the other is still playing when the server dies.
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault", 2).code, SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "spk", 1), SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault", 2), SOUNDBACKEND_OK);
    {
        // Closed while the main loop is held, so the server never hears of it before it dies: parked for good
        // unless the lost connection lets it go.
        Locked lock(*backend);
        // Calls the backend directly because the scope already holds the lock that the `close`
        // helper would take.
        EXPECT_EQ(backend->closeDevice(DEVICETYPE_PLAYBACK, "spk", 1), SOUNDBACKEND_OK);
        EXPECT_EQ(backend->parkedCount(), 1u);
        daemon->kill();
    }
    EXPECT_TRUE(eventually([&] { return backend->enumDevices(DEVICETYPE_PLAYBACK).code == SOUNDBACKEND_NOT_CONNECTED; }));
    {
        // The count is read under the lock, since the main loop's thread changes it when it
        // releases streams.
        Locked lock(*backend);
        EXPECT_EQ(backend->parkedCount(), 0u);
    }
    const auto lines = host.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "failed to connect to pulse audio server"), lines.end());
    // After the loss the stream can no longer be started, yet the close below still succeeds with
    // its open id: the host's pairing of open and close holds even when the server went away in
    // between.
    EXPECT_EQ(start(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault", 2), SOUNDBACKEND_DEVICE_NOT_OPEN);
    EXPECT_EQ(close(DEVICETYPE_PLAYBACK, "vl.pa.dummy.playbackdefault", 2), SOUNDBACKEND_OK);
    EXPECT_EQ(open(DEVICETYPE_PLAYBACK, "spk", 3).code, SOUNDBACKEND_DEVICE_INITIALIZE);
}

TEST_F(PulseBackendTest, AServerThatComesLaterIsFoundAndItsDevicesAnnounced)
{
    // The desktop's sound server is not up yet when the library starts.
    daemon = std::make_unique<velmora_test::Pulse_Daemon>(std::vector<std::string>{}, false);
    for (const std::string& assignment : daemon->client_env()) {
        const size_t eq = assignment.find('=');
        velmora_test::set_environment_variable(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    // Made by hand because make_backend would wait for a connection, and this daemon is not
    // started until further down.
    std::unique_ptr<I_Sound_Backend> made;
    ASSERT_EQ(createPulseAudioBackend(&host.callbacks, made), SOUNDBACKEND_OK);
    backend.reset(static_cast<PA*>(made.release()));
    EXPECT_EQ(backend->enumDevices(DEVICETYPE_PLAYBACK).code, SOUNDBACKEND_NOT_CONNECTED);
    daemon->start();
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 4; }));
    // The sink's arrival pair comes first, then one event of value 8 for each default entry. The
    // capture default is announced too, although no microphone exists.
    EXPECT_EQ(host.notifications(), (std::vector<std::string>{"2 spk 1", "4 spk 1", "4 vl.pa.dummy.playbackdefault 8",
                                                              "4 vl.pa.dummy.capturedefault 8"}));
    EXPECT_EQ(listed(DEVICETYPE_PLAYBACK), (std::vector<BackendDevice>{{"spk", "Null Output"}}));
}

TEST_F(PulseBackendTest, AServerThatRestartsIsFoundAgainAndPlaysAgain)
{
    start_daemon();
    Tones tones{{700.0, 700.0}};
    // Captured by reference, so `tones` must outlive the stream that reads it. The backend is not
    // destroyed until TearDown, after the locals are gone, so the stream is closed within the
    // test.
    host.fill = [&tones](const std::string&, int16_t* s, int32_t n) { return tones(s, n); };
    make_backend();
    daemon->kill();
    // Gone with the server: the device is reported unavailable and removed.
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 2; }));
    // The loss itself is reported for the real device alone; the default entries are mentioned
    // once the server is back.
    EXPECT_EQ(host.notifications(), (std::vector<std::string>{"4 spk 4", "3 spk 1"}));
    EXPECT_EQ(backend->enumDevices(DEVICETYPE_PLAYBACK).code, SOUNDBACKEND_NOT_CONNECTED);
    daemon->start();
    ASSERT_TRUE(eventually([&] { return host.notifications().size() >= 6; }));
    // The host's list is never cleared, so the two events of the loss stand in front of the four
    // of the return.
    EXPECT_EQ(host.notifications(),
              (std::vector<std::string>{"4 spk 4", "3 spk 1", "2 spk 1", "4 spk 1", "4 vl.pa.dummy.playbackdefault 8",
                                        "4 vl.pa.dummy.capturedefault 8"}));
    // A stream on the new connection plays.
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "spk").code, SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "spk"), SOUNDBACKEND_OK);
    const auto tone = audio_test::typical_tone(channel_of(record("spk.monitor", 2, "front-left,front-right", 1.0), 2, 0),
                                               48000, 4800, 4800);
    // The tolerance is 2 percent of 700 Hz. The tone also shows that the new stream was served
    // from `host.fill` again, as nothing else feeds this sink.
    EXPECT_NEAR(tone.frequency, 700.0, 14.0);
    EXPECT_EQ(close(DEVICETYPE_PLAYBACK, "spk"), SOUNDBACKEND_OK);
    // Further outages are tried again for as long as they last, quietly.
    daemon->kill();
    std::this_thread::sleep_for(1500ms);
    const auto lines = host.logLines();
    // Two outages give two lines. The second has lasted 1.5 s by now, so a message for each
    // further attempt would push the count higher.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "failed to connect to pulse audio server"), 2);
}

TEST_F(PulseBackendTest, StreamsParkedAtDestructionAreReleased)
{
    start_daemon();
    make_backend();
    ASSERT_EQ(open(DEVICETYPE_PLAYBACK, "spk").code, SOUNDBACKEND_OK);
    ASSERT_EQ(start(DEVICETYPE_PLAYBACK, "spk"), SOUNDBACKEND_OK);
    backend->lockDSP();
    // With the lock held the server's answer to the close cannot be processed, so the stream is
    // certain to be parked when the next line counts it.
    EXPECT_EQ(backend->closeDevice(DEVICETYPE_PLAYBACK, "spk", 1), SOUNDBACKEND_OK);
    EXPECT_EQ(backend->parkedCount(), 1u);
    backend->unlockDSP();
    // Destroyed at once, before the server's report: the leak checker watches the parked context.
    backend.reset();
}

// ---- Library absent ------------------------------------------------------------------------------------------

TEST(PulseBackendAbsentTest, NoLibraryMeansNotSupportedAndOneInfoLine)
{
    velmora_test::Recording_Sink sink;
    Host host;
    std::unique_ptr<I_Sound_Backend> made;
    // The last argument names the library to load. With a name that does not exist the factory
    // answers with a code and leaves `made` empty, so a caller can go on without this backend.
    EXPECT_EQ(createPulseAudioBackend(&host.callbacks, made, "libvelmora-absent.so.0"), SOUNDBACKEND_NOTSUPPORTED);
    EXPECT_EQ(made, nullptr);

    // Does nothing with what it is told. It is there because the wrapper needs an owner, and the
    // interface's functions must be defined before one can be created.
    struct Owner final : SoundBackendNotifyInterface {
        void onDeviceNotify(const std::string&, int32_t, const std::string&, int32_t) override {}
        int32_t onPlaybackData(const std::string&, const std::string&, BackendAudioBuffer*) override { return 0; }
        void onCaptureData(const std::string&, const std::string&, const BackendAudioBuffer*,
                           const BackendAudioBuffer*) override
        {
        }
        void onBackendLog(const std::string&, const char*, const std::string&, int32_t) override {}
    } owner;
    // Takes the same failure through the wrapper that turns a factory into a usable backend. It
    // answers with a null pointer instead of passing the code on.
    auto backend = createStaticBackend(&owner, [](const BackendCallbacks* callbacks,
                                                  std::unique_ptr<I_Sound_Backend>& out) {
        return createPulseAudioBackend(callbacks, out, "libvelmora-absent.so.0");
    });
    EXPECT_EQ(backend, nullptr);
    const auto entries = sink.snapshot();
    // The sink has been recording since before the direct call above, so a single entry means that
    // the wrapper reported the missing library once and the direct call added nothing here.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 4);
    EXPECT_EQ(entries[0].channel, "SoundBckndIntf");
    EXPECT_EQ(entries[0].message, "PulseAudio not present on system, skipping.");
}

}  // namespace
}  // namespace com::velmora::audio::pulse
