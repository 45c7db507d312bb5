// The backend's streams against a real sound server (a private pulseaudio with null sinks and a pipe source):
// what a host plays comes out of the sink's monitor, what is written into the pipe arrives as capture, and the
// echo reference carries what was played.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "audio_fixtures.h"
#include "pulse_daemon.h"
#include "pulse_recording.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_device_context.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_library.h"

namespace com::velmora::audio::pulse {
namespace {

using namespace std::chrono_literals;
namespace audio_test = velmora_test::audio;

// The backend's side of the streams, as small as a test can have it: one connection to the daemon, its sink
// table, and the host's callbacks recorded.
// The streams call the host until TearDown closes them, after the test body's locals are gone: whatever the
// host's callbacks use lives in them (captured by value).
class Test_Owner final : public I_Pulse_Stream_Owner {
public:
    using Fill = std::function<int32_t(const std::string& id, int16_t* samples, int32_t frames)>;

    // Returns only once the connection is ready and both the default sink's name and the sink
    // table are filled in. The streams can therefore ask for them without a further trip to the
    // server.
    explicit Test_Owner(const std::string& server)
    {
        // The pa_ names are pointers that this call fills, so it has to come before the first of
        // them is used.
        if (loadPulseAudioLibrary(true) != 0)
            throw std::runtime_error("no libpulse");
        m_mainloop = pa_threaded_mainloop_new();
        m_gate = std::make_unique<Pulse_Dsp_Gate>(m_mainloop);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, "media.role", "phone");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Velmora tests", props);
        pa_proplist_free(props);
        // Runs on the main loop's thread at each change of state and wakes the wait further down.
        // The 0 means the signalling thread does not pause until the waiter has taken notice.
        pa_context_set_state_callback(
            m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            m_mainloop);
        pa_threaded_mainloop_start(m_mainloop);
        // From here on the loop thread runs, so the context may be touched only under its lock.
        // pa_threaded_mainloop_wait also needs the lock held: it gives it up while sleeping and
        // has it again on return.
        Locked lock(*this);
        // NOAUTOSPAWN keeps the client from starting a sound server of its own when the private
        // one cannot be reached.
        if (pa_context_connect(m_context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw std::runtime_error("connect failed");
        // The state is read before each wait, under the lock, so a change cannot slip in between
        // the look and the sleep. A failed or terminated connection ends the loop with an
        // exception instead of waiting forever.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                throw std::runtime_error("connection failed");
            pa_threaded_mainloop_wait(m_mainloop);
        }
        wait(pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* self) {
                auto* owner = static_cast<Test_Owner*>(self);
                // The info belongs to the library and lasts only for this callback, so the name is
                // copied. With no info the name stays empty.
                owner->m_default_sink = info && info->default_sink_name ? info->default_sink_name : "";
                pa_threaded_mainloop_signal(owner->m_mainloop, 0);
            },
            this));
        wait(pa_context_get_sink_info_list(
            m_context,
            [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                auto* owner = static_cast<Test_Owner*>(self);
                // The callback runs once per sink and then a last time with eol set and no sink to
                // read. Only that last call signals, since the waiter has no use for a partly
                // filled table.
                if (eol)
                    pa_threaded_mainloop_signal(owner->m_mainloop, 0);
                else
                    owner->m_sinks[info->name] = info->channel_map;
            },
            this));
    }

    // The lock is given up before the loop is stopped, because stopping joins the loop's thread,
    // and that thread may need the lock to finish. Context and gate go after the thread has ended,
    // and the main loop they were built on goes last.
    ~Test_Owner() override
    {
        {
            Locked lock(*this);
            m_gate->dropAll();
            pa_context_disconnect(m_context);
        }
        pa_threaded_mainloop_stop(m_mainloop);
        pa_context_unref(m_context);
        m_gate.reset();
        pa_threaded_mainloop_free(m_mainloop);
    }

    // The main loop lock, as the host's calls hold it.
    struct Locked {
        explicit Locked(Test_Owner& o) : owner(o) { pa_threaded_mainloop_lock(owner.m_mainloop); }
        ~Locked() { pa_threaded_mainloop_unlock(owner.m_mainloop); }
        Test_Owner& owner;
    };

    pa_threaded_mainloop* mainloop() override { return m_mainloop; }
    pa_context* context() override { return m_context; }
    Pulse_Dsp_Gate& dspGate() override { return *m_gate; }
    std::string defaultSinkName() override { return m_default_sink; }
    // Looks only in the sink table read at construction, so a sink added later is unknown here. An
    // unknown name gets a stereo map rather than an error, which lets an open go on until the
    // server itself refuses the device.
    pa_channel_map channelMapOf(const std::string& name) override
    {
        const auto it = m_sinks.find(name);
        if (it != m_sinks.end())
            return it->second;
        log(PULSE_LOG_ERROR, "could not find device, returning default stereo mapping", name);
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        return map;
    }
    // Keeps the text alone; level and device are dropped. The mutex is there because lines can
    // come from the test's thread as well as the sound server's.
    void log(int32_t level, const std::string& text, const std::string& device_id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(text);
    }
    // Counts the call before running fill, so a host that delivers nothing is counted too. Without
    // a fill it reports 0 frames.
    int32_t playbackData(const std::string& id, int32_t stream_id, int16_t* samples, int32_t frames) override
    {
        if (std::this_thread::get_id() == watched_thread.load()) ++calls_on_watched_thread;
        ++playback_calls;
        return fill ? fill(id, samples, frames) : 0;
    }
    void captureData(const std::string& id, int32_t stream_id, const int16_t* samples, int32_t frames,
                     int32_t echo_stream_id, const int16_t* echo, int32_t echo_frames) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // frames counts whole frames while the buffer is interleaved, so 480 frames are 960
        // samples. The factor is fixed at two channels, and a capture stream of another width
        // would be read wrongly.
        m_capture[id].insert(m_capture[id].end(), samples, samples + frames * m_capture_channels);
        if (echo != nullptr) {
            // One id is kept per delivery that carried an echo, not per frame. The echo samples of
            // all devices land in one buffer.
            m_echo_ids.push_back(echo_stream_id);
            m_echo.insert(m_echo.end(), echo, echo + echo_frames * m_capture_channels);
        }
    }

    std::vector<std::string> logLines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    audio_test::Samples captured(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_capture[id];
    }
    // Ids and samples are read under one lock, so both describe the same deliveries.
    audio_test::Samples echo(std::vector<int32_t>* ids = nullptr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ids)
            *ids = m_echo_ids;
        return m_echo;
    }

    // Called from the stream callbacks without a lock, so it has to be set before the stream that
    // uses it is started.
    Fill fill;
    std::atomic<int> playback_calls{0};
    // Counts the playback calls made on one chosen thread (the sound server's own thread makes the others).
    std::atomic<std::thread::id> watched_thread;
    std::atomic<int> calls_on_watched_thread{0};

private:
    // Call with the main loop lock held. Other signals, such as a change of connection state, can
    // wake the wait early, so the operation's own state decides when to leave. The reference that
    // came with the operation is released here.
    void wait(pa_operation* operation)
    {
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(m_mainloop);
        pa_operation_unref(operation);
    }

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::unique_ptr<Pulse_Dsp_Gate> m_gate;
    std::string m_default_sink;
    std::map<std::string, pa_channel_map> m_sinks;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::map<std::string, audio_test::Samples> m_capture;
    std::vector<int32_t> m_echo_ids;
    audio_test::Samples m_echo;
    int32_t m_capture_channels = 2;
};

// A sine per channel, continuing across requests.
struct Tones {
    std::vector<double> frequencies;  // one per channel in the frame's order
    double amplitude = 0.5;
    // Counted in frames over all calls. The phase comes from this count, so the sine goes on
    // without a jump where one request ends and the next begins.
    int64_t position = 0;

    // At 1000 Hz and 48000 frames a second one period is 48 frames, with its peak near 16384 at
    // frame 12 for the default amplitude. It always fills the whole request.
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

class PulseStreamsTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs, which is why that
    // one checks for an owner.
    void SetUp() override
    {
        std::string missing;
        if (!velmora_test::pulse_tools_available())
            GTEST_SKIP() << "pulseaudio or its clients are not installed";
        if (!audio_test::tools_available(&missing))
            GTEST_SKIP() << missing << " missing";
    }

    // Sinks that a test needs must come from modules passed here, because the owner reads the sink
    // table once, while it is being built. The daemon comes first since the owner connects to its
    // address.
    void start_daemon(const std::vector<std::string>& modules = {})
    {
        daemon = std::make_unique<velmora_test::Pulse_Daemon>(modules);
        owner = std::make_unique<Test_Owner>(daemon->server());
    }

    // Streams are closed under the main loop lock, so no callback runs in the middle of it, and
    // the gate lets go of each device before its stream closes. The devices hold a reference to
    // the owner and the owner a connection to the daemon, hence the order of the resets.
    void TearDown() override
    {
        if (owner) {
            Test_Owner::Locked lock(*owner);
            for (auto& device : devices) {
                owner->dspGate().dropFor(*device);
                device->closeStream();
            }
        }
        devices.clear();
        owner.reset();
        daemon.reset();
    }

    // Creates a stream, initializes it under the host's lock and checks the result code against
    // expect. The device is stored before it is initialized, so TearDown also handles one that
    // failed to open. The returned reference stays good when the vector grows, since only the
    // pointers move.
    template <class Context>
    Context& open(const std::string& id, int32_t expect = SOUNDBACKEND_OK, int32_t* channels_out = nullptr,
                  uint32_t* mask_out = nullptr)
    {
        // Stream ids start at 7 and count up, so a test's first device is 7 and its second 8.
        // Neither can be mistaken for the echo id 1 checked in the microphone test.
        auto device = std::make_unique<Context>(id, static_cast<int32_t>(devices.size()) + 7, *owner);
        Context& ref = *device;
        devices.push_back(std::move(device));
        Host_Lock lock(*owner);
        int32_t channels = 0;
        uint32_t mask = 0;
        EXPECT_EQ(ref.initialize(channels, mask), expect) << id;
        if (channels_out)
            *channels_out = channels;
        if (mask_out)
            *mask_out = mask;
        return ref;
    }

    // The DSP lock, held around every host call into a stream as the backend's host does.
    struct Host_Lock {
        // The main loop is held along with the DSP lock, so its thread cannot serve requests until
        // this ends or the test lets go of the loop. Playback requests kept meanwhile are served
        // inside unlock().
        explicit Host_Lock(Test_Owner& o) : owner(o) { owner.dspGate().lock(); }
        ~Host_Lock() { owner.dspGate().unlock(); }
        Test_Owner& owner;
    };

    int32_t start(DeviceContext& device)
    {
        Host_Lock lock(*owner);
        return device.start();
    }
    int32_t stop(DeviceContext& device)
    {
        Host_Lock lock(*owner);
        return device.stop();
    }

    audio_test::Samples record(const std::string& source, int channels, const std::string& map, double seconds)
    {
        return audio_test::record_monitor(*daemon, source, channels, map, seconds);
    }
    static audio_test::Samples channel_of(const audio_test::Samples& frames, int channels, int channel)
    {
        return audio_test::channel_of(frames, channels, channel);
    }

    std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
    std::unique_ptr<Test_Owner> owner;
    std::vector<std::unique_ptr<DeviceContext>> devices;
};

TEST_F(PulseStreamsTest, ToneThroughTheDefaultSinkComesBackFromItsMonitor)
{
    start_daemon();
    Tones tones{{1000.0, 1000.0}};
    // The lambda owns its copy of the tones and is mutable, so the position advances inside the
    // stored function from one request to the next.
    owner->fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    int32_t channels = 0;
    uint32_t mask = 0;
    auto& render = open<RenderDeviceContext>(k_default_playback_id, SOUNDBACKEND_OK, &channels, &mask);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(mask, 0x3u);
    ASSERT_EQ(start(render), SOUNDBACKEND_OK);
    std::this_thread::sleep_for(200ms);
    const auto recorded = record("spk.monitor", 2, "front-left,front-right", 1.0);
    // One second of stereo is 96000 samples; more than half of that is enough to measure the tone.
    ASSERT_GT(recorded.size(), 48000u);
    const auto tone = audio_test::typical_tone(channel_of(recorded, 2, 0), 48000, 4800, 4800);
    EXPECT_NEAR(tone.frequency, 1000.0, 20.0);
    // Half of full scale is 20 * log10(0.5), about -6 dB.
    EXPECT_NEAR(tone.level_db, 20 * std::log10(0.5), 2.0);
}

TEST_F(PulseStreamsTest, FramesTheHostDidNotDeliverPlayAsSilence)
{
    start_daemon();
    // The host scribbles over the whole buffer but delivers nothing: none of it may reach the speakers.
    owner->fill = [](const std::string&, int16_t* s, int32_t n) {
        for (int32_t i = 0; i < n * 2; ++i)
            s[i] = 0x5A5A;
        return 0;
    };
    auto& render = open<RenderDeviceContext>("spk");
    ASSERT_EQ(start(render), SOUNDBACKEND_OK);
    std::this_thread::sleep_for(200ms);
    const auto recorded = record("spk.monitor", 2, "front-left,front-right", 0.5);
    // all_of is true for an empty range, so the size is checked first. The call count then shows
    // that the silence came from a stream that really asked the host for data.
    ASSERT_GT(recorded.size(), 4800u);
    EXPECT_GT(owner->playback_calls.load(), 0);
    EXPECT_TRUE(std::all_of(recorded.begin(), recorded.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(PulseStreamsTest, EachDeviceChannelCarriesItsOwnSpeakersTone)
{
    struct Case {
        const char* sink;
        const char* map;
        int channels;
        uint32_t mask;
    };
    const Case cases[] = {
        {"surround", "front-left,front-right,rear-left,rear-right,front-center,lfe", 6, 0x3F},
        {"trio", "front-center,front-left,front-right", 3, 0x7},  // one cycle of three
    };
    std::vector<std::string> modules;
    for (const Case& c : cases)
        modules.push_back(std::string("module-null-sink rate=48000 sink_name=") + c.sink +
                          " channels=" + std::to_string(c.channels) + " channel_map=" + c.map);
    start_daemon(modules);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink);
        // The host fills speakers in ascending bit order; speaker k (k-th lowest bit) gets 300 + 200k Hz.
        Tones tones;
        // For the surround sink this gives front left 300, front right 500, center 700, LFE 900,
        // rear left 1100 and rear right 1300 Hz. The steps of 200 Hz are far wider than the 10 Hz
        // tolerance, so swapped channels cannot pass.
        for (int k = 0; k < c.channels; ++k)
            tones.frequencies.push_back(300.0 + 200.0 * k);
        owner->fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
        int32_t channels = 0;
        uint32_t mask = 0;
        auto& render = open<RenderDeviceContext>(c.sink, SOUNDBACKEND_OK, &channels, &mask);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(mask, c.mask);
        ASSERT_EQ(start(render), SOUNDBACKEND_OK);
        std::this_thread::sleep_for(200ms);
        const auto recorded = record(std::string(c.sink) + ".monitor", c.channels, c.map, 0.6);
        // The stream is stopped before the next case replaces the fill it was calling.
        ASSERT_EQ(stop(render), SOUNDBACKEND_OK);

        // Device channel i must carry the tone of its own speaker: its rank among the mask's bits.
        std::vector<uint32_t> bits;
        std::string names = c.map;
        // Splits the map at its commas. After the last name find gives npos, so substr takes the
        // rest and the loop ends.
        for (size_t at = 0; at != std::string::npos;) {
            const size_t comma = names.find(',', at);
            const std::string name = names.substr(at, comma == std::string::npos ? comma : comma - at);
            // Names not listed here become rear right (0x20), so a case with another speaker needs
            // its own entry.
            bits.push_back(name == "front-left" ? 0x1 : name == "front-right" ? 0x2 : name == "front-center" ? 0x4
                           : name == "lfe" ? 0x8 : name == "rear-left" ? 0x10 : 0x20);
            at = comma == std::string::npos ? comma : comma + 1;
        }
        for (int i = 0; i < c.channels; ++i) {
            // Counts the mask bits below this speaker's own. Rear left is 0x10: 0x3F & 0x0F has
            // four bits set, so its rank is 4 and its tone 1100 Hz. In the trio sink the center
            // comes first but has rank 2, hence 700 Hz.
            const int rank = std::popcount(c.mask & (bits[i] - 1));
            const auto tone = audio_test::typical_tone(channel_of(recorded, c.channels, i), 48000, 4800, 4800);
            EXPECT_NEAR(tone.frequency, 300.0 + 200.0 * rank, 10.0) << "device channel " << i;
        }
    }
}

TEST_F(PulseStreamsTest, SpeechWrittenIntoThePipeArrivesAsCaptureWithThePlayedEchoBesideIt)
{
    velmora_test::Temp_Dir dir;
    const auto fifo = dir.path() / "mic.fifo";  // made by the pipe source
    // The daemon has to be up before the pipe is opened for writing, because starting the source
    // creates the file and gives it a reader.
    start_daemon({"module-pipe-source source_name=mic format=s16le rate=48000 channels=2 file=" + fifo.string()});
    const auto speech = audio_test::read_wave(audio_test::make_speech(dir.path(), 48000, 1)).samples;
    const audio_test::Samples played = audio_test::make_tone(dir.path(), 48000, 440.0, 3.0, 0.3);

    // The speaker plays a tone; its monitor is the echo reference of the microphone.
    owner->fill = [played, played_at = size_t{0}](const std::string&, int16_t* s, int32_t n) mutable {
        for (int32_t f = 0; f < n; ++f, ++played_at)
            s[2 * f] = s[2 * f + 1] = played_at < played.size() ? played[played_at] : 0;
        return n;
    };
    auto& render = open<RenderDeviceContext>("spk");
    auto& mic = open<CaptureDeviceContext>("mic");
    ASSERT_EQ(start(render), SOUNDBACKEND_OK);
    ASSERT_EQ(start(mic), SOUNDBACKEND_OK);
    {
        Host_Lock lock(*owner);
        int32_t echo_channels = 0, echo_id = 0;
        ASSERT_EQ(mic.attachEcho("spk", echo_channels, echo_id), SOUNDBACKEND_OK);
        EXPECT_EQ(echo_channels, 2);
        EXPECT_EQ(echo_id, 1);
    }

    // Written at the pace of real time, 10 ms at a time, left and right alike.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto begin = std::chrono::steady_clock::now();
    // How far behind its pace the writer fell at worst: a pipe left empty that long is a gap of the test's own.
    auto behind = std::chrono::steady_clock::duration::zero();
    // Each block is 480 frames, and the last may be shorter. The sleep aims at a time counted from
    // begin, so one late wake-up does not push back the blocks after it.
    for (size_t at = 0, block = 0; at < speech.size(); at += 480, ++block) {
        // Block 5 is due 50 ms after begin; written at 57 ms it counts as 7 ms behind. Starting
        // from zero, the maximum ignores blocks that are on time.
        behind = std::max<std::chrono::steady_clock::duration>(behind, std::chrono::steady_clock::now() - begin -
                                                                               static_cast<int64_t>(block) * 10ms);
        std::vector<int16_t> stereo;
        for (size_t i = at; i < std::min(at + 480, speech.size()); ++i)
            stereo.insert(stereo.end(), {speech[i], speech[i]});
        ASSERT_EQ(write(fd, stereo.data(), stereo.size() * 2), ssize_t(stereo.size() * 2));
        std::this_thread::sleep_until(begin + (block + 1) * 10ms);
    }
    // Gives the last blocks time to pass through the server before the captured samples are read.
    std::this_thread::sleep_for(300ms);
    close(fd);

    const auto captured = channel_of(owner->captured("mic"), 2, 0);
    ASSERT_GT(captured.size(), speech.size() / 2);
    const auto c = audio_test::correlation(speech, captured, 48000, 0, 48000);
    EXPECT_GE(c.value, 0.999) << "the writer fell at most "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(behind).count()
                              << " ms behind its pace; " << captured.size() << " samples captured of "
                              << speech.size() << " written";

    std::vector<int32_t> ids;
    const auto echo = channel_of(owner->echo(&ids), 2, 0);
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](int32_t id) { return id == 1; }));
    ASSERT_GT(echo.size(), 48000u);
    // An underrun on a busy machine leaves gaps in the monitor, which lower the correlation over the whole
    // recording but not the tone the echo carries.
    EXPECT_NEAR(audio_test::typical_tone(echo, 48000, 4800, 4800).frequency, 440.0, 440.0 * 0.02);
    const auto e = audio_test::correlation(played, echo, 48000, 0, 96000);
    EXPECT_GE(e.value, 0.5);
}

TEST_F(PulseStreamsTest, RequestHeldBackByTheDspLockIsServedInsideTheUnlock)
{
    start_daemon();
    Tones tones{{500.0, 500.0}};
    owner->fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    auto& render = open<RenderDeviceContext>("spk");
    ASSERT_EQ(start(render), SOUNDBACKEND_OK);
    std::this_thread::sleep_for(300ms);
    Pulse_Dsp_Gate& gate = owner->dspGate();
    size_t kept = 0;
    int calls_before = 0;
    {
        Host_Lock host(*owner);
        // A host call that waits on the main loop lets requests in while the DSP lock stays held.
        for (int i = 0; i < 40 && gate.kept() == 0; ++i) {
            pa_threaded_mainloop_unlock(owner->mainloop());
            std::this_thread::sleep_for(50ms);
            pa_threaded_mainloop_lock(owner->mainloop());
        }
        // Read while the DSP lock is still held, since the unlock at the end of this scope empties
        // the queue. The thread is set to be watched just before that, so calls from earlier on do
        // not count.
        kept = gate.kept();
        calls_before = owner->playback_calls.load();
        owner->watched_thread = std::this_thread::get_id();
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(owner->playback_calls.load(), calls_before);
    // The kept request was served by the unlocking thread itself; requests arriving after the unlock are the
    // sound server thread's, so the last caller proves nothing.
    EXPECT_GT(owner->calls_on_watched_thread.load(), 0);
    // The loop's thread could change the queue at any moment, so its count is read under the loop
    // lock.
    Test_Owner::Locked lock(*owner);
    EXPECT_EQ(gate.kept(), 0u);
}

TEST_F(PulseStreamsTest, StartAndStopFollowTheStreamsLife)
{
    start_daemon();
    // Lives on the stack, outside the devices list, so it is gone before TearDown closes the
    // others.
    RenderDeviceContext never_opened("spk", 1, *owner);
    EXPECT_EQ(start(never_opened), SOUNDBACKEND_NOT_INITIALIZED_YET);
    EXPECT_EQ(stop(never_opened), SOUNDBACKEND_NOT_INITIALIZED_YET);

    // After opening, a stream can be started once and stopped once. A stop before the start and
    // any call after the stop give the same code, DEVICE_NOT_OPEN, while a second start in between
    // gives ALREADY_STARTED.
    auto& render = open<RenderDeviceContext>("spk");
    EXPECT_EQ(stop(render), SOUNDBACKEND_DEVICE_NOT_OPEN);  // not started
    EXPECT_EQ(start(render), SOUNDBACKEND_OK);
    EXPECT_EQ(start(render), SOUNDBACKEND_ALREADY_STARTED);
    EXPECT_EQ(stop(render), SOUNDBACKEND_OK);
    EXPECT_EQ(stop(render), SOUNDBACKEND_DEVICE_NOT_OPEN);
    EXPECT_EQ(start(render), SOUNDBACKEND_DEVICE_NOT_OPEN);  // a stopped stream is reopened, never restarted
}

TEST_F(PulseStreamsTest, UnknownDevicesFailToOpenWithTheServersReason)
{
    start_daemon();
    open<RenderDeviceContext>("nosuch", SOUNDBACKEND_DEVICE_INITIALIZE);
    open<CaptureDeviceContext>("nosuch", SOUNDBACKEND_DEVICE_INITIALIZE);
    const auto lines = owner->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "could not find device, returning default stereo mapping"),
              lines.end());
    // One refusal for the playback stream and one for the capture stream. The logged text ends in
    // a line break, which has to be part of the match.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "opening stream failure: No such entity\n"), 2);
}

TEST_F(PulseStreamsTest, DaemonGoneStopsTheStreamWithoutACrash)
{
    start_daemon();
    Tones tones{{500.0, 500.0}};
    owner->fill = [tones](const std::string&, int16_t* s, int32_t n) mutable { return tones(s, n); };
    auto& render = open<RenderDeviceContext>("spk");
    auto& mic = open<CaptureDeviceContext>("spk.monitor");
    ASSERT_EQ(start(render), SOUNDBACKEND_OK);
    ASSERT_EQ(start(mic), SOUNDBACKEND_OK);
    daemon->kill();
    bool stopped = false;
    // Allows the streams up to 500 * 10 ms, five seconds, to notice the loss. The lock is taken
    // anew for each look, so the loop's thread can handle the broken connection in between.
    for (int i = 0; i < 500 && !stopped; ++i) {
        std::this_thread::sleep_for(10ms);
        Test_Owner::Locked lock(*owner);
        stopped = render.stopped && mic.stopped;
    }
    EXPECT_TRUE(stopped);
    // A stream that lost its server answers like one the host stopped itself. TearDown then closes
    // both with the daemon already dead.
    EXPECT_EQ(start(render), SOUNDBACKEND_DEVICE_NOT_OPEN);
    EXPECT_EQ(stop(mic), SOUNDBACKEND_DEVICE_NOT_OPEN);
}

}  // namespace
}  // namespace com::velmora::audio::pulse
