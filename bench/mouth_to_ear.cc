// Mouth to ear through a real sound server: speech written into a pipe source is captured by one audio object
// (the talker's host), encoded, relayed as a server would, decoded, mixed and played by a second audio object
// (the listener's host) on a null sink, and recorded from that sink's monitor; the delay is where the speech
// correlates best in the recording ("ours_ms", also the benchmark's time; "correlation" at that delay).
// Voice activation, noise suppression and gain control are off so the speech reaches the sink whole. The
// talker's frames are also decoded as sent and aligned with the speech: "mouth_to_packet_ms" is the capture
// side (device period, 10 ms chunking, preprocessing, encoding into 20 ms frames), "packet_to_ear_ms" the rest
// (the relay, the receiver's start-up wait and jitter buffer, decoding, mixing, the playback device's buffer).
// When a sample reached the ear is read off the monitor's own stream, less the latency the server reports.
//
// Beside it in the same run, bare loops of libpulse's simple API between the same source and sink, 10 ms
// reads written straight to the playback stream, which split the delay into its stages by adding one at a time:
//  - the floor: a 10 ms capture fragment and a 10 ms playback buffer, nothing between ("floor_ms");
//  - "capture_ms": the capture fragment the library asks for (30 ms) in place of 10 ms;
//  - "codec_ms": the Opus voice encoder and decoder as the library sets them up, 20 ms frames (two chunks wait
//    for one packet, and the codec's own look-ahead);
//  - "jitter_ms": the receiver's start-up wait, 30 ms held back before the first chunk is played;
//  - "playback_ms": the playback buffer the library asks for (30 ms) in place of 10 ms. With all four the bare
//    loop does the same work as ours ("reference_ms"); "rest_ms" is ours less the reference: the relay, the
//    library's wake-ups, mixing and the device callbacks' granularity.
// "codec_cpu_us" is the encoder's and decoder's CPU time for one 20 ms frame in the bare loop. Every figure is
// the median of five rounds, each round running every loop once. VELMORA_BENCH_SMOKE runs one round of a second
// of speech.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <opus.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "bench_main.h"
#include "bench_timing.h"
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

using Sample_Format = pa_sample_spec;   // libpulse's type of a stream's sample format

constexpr int32_t kRate = 48000;
constexpr size_t kChunk = 480;  // 10 ms

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

double thread_cpu_us()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The sound server with the pipe source "mic" and the null sink "spk", whose monitor is read here for as long as
// it runs (a fresh null sink renders ahead until a stream keeps it in step with the clock). Each read notes when
// its last sample was rendered (now less the latency the server reports), so a sample's place in the recording
// gives the moment it reached the ear.
class Sound_Server {
public:
    Sound_Server()
    {
        daemon = std::make_unique<velmora_test::Pulse_Daemon>(std::vector<std::string>{
            "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo().string()});
        for (const std::string& assignment : daemon->client_env()) {
            const size_t eq = assignment.find('=');
            setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
        }
        const Sample_Format format{PA_SAMPLE_S16LE, kRate, 1};
        const auto none = static_cast<uint32_t>(-1);
        const pa_buffer_attr attr{none, none, none, none, kChunk * 2};
        int error = 0;
        m_monitor = pa_simple_new(nullptr, "ear", PA_STREAM_RECORD, "spk.monitor", "ear", &format, nullptr, &attr, &error);
        if (m_monitor) m_reader = std::thread([this] { read(); });
        wait_for(0, kRate / 2, 30s);
    }
    ~Sound_Server()
    {
        m_done = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_monitor) pa_simple_free(m_monitor);
        daemon.reset();
    }
    Sound_Server(const Sound_Server&) = delete;
    Sound_Server& operator=(const Sound_Server&) = delete;

    std::filesystem::path fifo() const { return dir.path() / "mic.fifo"; }
    size_t recorded() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples.size();
    }
    bool wait_for(size_t from, size_t samples, std::chrono::seconds limit) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (recorded() < from + samples) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Writes `input` into the pipe source at the pace of real time between start() and stop() of a loop and
    // returns the delay from writing a sample to its rendering on the sink (ms) and the correlation at that
    // delay; nothing when it was not heard. The delay of a bare loop's floor is a few milliseconds, and
    // where the rendering is read off the monitor's reads it can come out a little below zero: it is no sign.
    std::optional<std::pair<double, double>> delay_through(const Samples& input, const std::function<void()>& start,
                                            const std::function<void()>& stop,
                                            std::chrono::steady_clock::time_point* began = nullptr)
    {
        start();
        const int fd = ::open(fifo().c_str(), O_WRONLY | O_CLOEXEC);
        const size_t from = recorded();
        const auto begin = std::chrono::steady_clock::now();
        if (began) *began = begin;
        for (size_t at = 0, block = 0; fd >= 0 && at < input.size(); at += kChunk, ++block) {
            const size_t n = std::min(kChunk, input.size() - at);
            if (write(fd, input.data() + at, n * 2) != ssize_t(n * 2)) break;
            std::this_thread::sleep_until(begin + (block + 1) * 10ms);
        }
        const bool heard = wait_for(from, input.size() + kRate, 60s);
        // Silence keeps the source running until the loop has stopped reading it.
        std::atomic<bool> stopped{false};
        std::thread quiet([&] {
            const std::vector<int16_t> zeros(kChunk);
            for (int i = 0; fd >= 0 && !stopped && i < 1000; ++i) {
                if (write(fd, zeros.data(), zeros.size() * 2) < 0) break;
                std::this_thread::sleep_for(10ms);
            }
        });
        stop();
        stopped = true;
        quiet.join();
        if (fd >= 0) ::close(fd);
        if (!heard) return std::nullopt;
        Samples out;
        std::vector<double> epochs;  // when sample 0 of the recording was rendered, by each read of the loop
        {
            std::lock_guard lock(m_mutex);
            out.assign(m_samples.begin() + static_cast<std::ptrdiff_t>(from), m_samples.end());
            for (const auto& [count, rendered] : m_reads) {
                if (count > from) epochs.push_back(rendered - static_cast<double>(count) / kRate);
            }
        }
        if (epochs.empty()) return std::nullopt;
        std::nth_element(epochs.begin(), epochs.begin() + static_cast<std::ptrdiff_t>(epochs.size() / 2), epochs.end());
        const double epoch = epochs[epochs.size() / 2];
        const auto t = velmora_test::audio::timeline(input, out, kRate / 2, kRate, kRate / 10);
        const double heard_at = epoch + static_cast<double>(from + static_cast<size_t>(std::max<int64_t>(t.lag, 0))) / kRate;
        return std::make_pair(1000.0 * (heard_at - seconds_of(begin)), t.correlation);
    }

    velmora_test::Temp_Dir dir;
    std::unique_ptr<velmora_test::Pulse_Daemon> daemon;

private:
    static double seconds_of(std::chrono::steady_clock::time_point at)
    {
        return std::chrono::duration<double>(at.time_since_epoch()).count();
    }
    void read()
    {
        std::vector<int16_t> chunk(kChunk);
        int error = 0;
        while (!m_done) {
            if (pa_simple_read(m_monitor, chunk.data(), chunk.size() * 2, &error) < 0) return;
            const double now = seconds_of(std::chrono::steady_clock::now());
            const pa_usec_t latency = pa_simple_get_latency(m_monitor, &error);
            std::lock_guard lock(m_mutex);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            m_reads.emplace_back(m_samples.size(), now - static_cast<double>(latency) / 1e6);
        }
    }

    pa_simple* m_monitor = nullptr;
    std::atomic<bool> m_done{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    Samples m_samples;
    std::vector<std::pair<size_t, double>> m_reads;  // samples read so far, when the last of them was rendered
};

// The connection both hosts talk to: it lets its own voice out, and keeps every encoded frame with the moment it
// was sent, turned into the datagram a server would relay.
class Timed_Connection final : public velmora_test::Quiet_Connection_Audio {
public:
    Timed_Connection() : Quiet_Connection_Audio(kConnection) {}
    Transmit_State getTransmitState(bool) override
    {
        Transmit_State state;
        state.mayTransmit = true;
        return state;
    }
    uint32_t sendVoice(uint32_t length, const uint8_t* data, int32_t codec) override
    {
        if (length == 0) return 0;
        const auto now = std::chrono::steady_clock::now();
        OutgoingVoicePacket packet(data, length, 1, m_voice_id++, static_cast<uint8_t>(codec), 0, 1, false,
                                   VOICE_TRAILER_ABSENT);
        std::lock_guard lock(m_mutex);
        m_datagrams.push_back(relay(packet, 5));
        sent.push_back({now, std::vector<uint8_t>(data, data + length)});
        return 0;
    }
    Datagrams take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_datagrams, {});
    }

    struct Frame {
        std::chrono::steady_clock::time_point at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Frame> sent;  // read once the capture is closed

private:
    std::mutex m_mutex;
    Datagrams m_datagrams;
    uint16_t m_voice_id = 0;
};

// Ours: two audio objects, as two hosts, each with its own connection to the sound server; every encoded frame
// goes to the listener's decoder from a relay thread, as a server hands it on.
class Library_Loop {
public:
    void start()
    {
        talker = create_audio(resources.path().string(), {});
        listener = create_audio(resources.path().string(), {});
        Sound_Device_Manager& microphone = *talker->get_sound_device_manager();
        Sound_Device_Manager& speaker = *listener->get_sound_device_manager();
        {
            Sound_Device_Lock_Guard lock(microphone);
            microphone.openCaptureForConnection(preprocessor, encoder, connection, CODEC_OPUS_VOICE, 10, "PulseAudio",
                                                "mic");
        }
        {
            Sound_Device_Lock_Guard lock(speaker);
            speaker.openPlaybackForConnection(playback, decoder, connection, "PulseAudio", "spk");
        }
        if (!preprocessor || !playback || !decoder) return;
        for (const char* key : {"denoise", "agc", "vad", "aec", "echo_canceling", "typing_suppression"})
            preprocessor->setConfigValue(key, "false");
        playback->setConnectionValue(kConnection, "agc", "0");
        relay_thread = std::thread([this] {
            while (!done) {
                for (const auto& datagram : connection.take()) {
                    VoicePlaybackParams params;
                    decoder->process_incoming_voice(kConnection, connection, parse(datagram), params);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void stop()
    {
        done = true;
        if (relay_thread.joinable()) relay_thread.join();
        if (talker) {
            Sound_Device_Lock_Guard lock(*talker->get_sound_device_manager());
            talker->get_sound_device_manager()->closeCaptureForConnection(connection);
        }
        if (listener) {
            Sound_Device_Lock_Guard lock(*listener->get_sound_device_manager());
            listener->get_sound_device_manager()->closePlaybackForConnection(connection);
        }
        listener.reset();
        talker.reset();
    }

    // Mouth to packet: from writing a sample into the source to the sending of the frame it starts, the frames
    // decoded as the listener would and aligned with `input` (written from `begin`); ms, -1 when not found.
    std::optional<double> mouth_to_packet(const Samples& input, std::chrono::steady_clock::time_point begin) const
    {
        int error = 0;
        OpusDecoder* opus = opus_decoder_create(kRate, 1, &error);
        if (!opus) return std::nullopt;
        Samples decoded;
        std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> starts;  // first sample, sent at
        std::vector<int16_t> pcm(5760);
        for (const auto& frame : connection.sent) {
            const int n = opus_decode(opus, frame.bytes.data(), static_cast<opus_int32>(frame.bytes.size()),
                                      pcm.data(), static_cast<int>(pcm.size()), 0);
            if (n <= 0) continue;
            starts.emplace_back(decoded.size(), frame.at);
            decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
        }
        opus_decoder_destroy(opus);
        const auto t = velmora_test::audio::timeline(input, decoded, kRate / 2, 4 * kRate, kRate / 10);
        std::vector<double> delays;  // of each frame's first sample, for the frames that carry the input
        for (const auto& [first, at] : starts) {
            const int64_t j = static_cast<int64_t>(first) - t.lag;
            if (j < 0 || j >= static_cast<int64_t>(input.size())) continue;
            delays.push_back(1000.0 * (std::chrono::duration<double>(at - begin).count() -
                                       static_cast<double>(j) / kRate));
        }
        if (delays.empty()) return std::nullopt;
        std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
        return delays[delays.size() / 2];
    }

private:
    velmora_test::Temp_Dir resources;  // no plug-ins: the built-in backend is the only mode
    std::unique_ptr<Audio> talker, listener;
    Timed_Connection connection;
    I_PreProcessor* preprocessor = nullptr;
    I_Encoder* encoder = nullptr;
    I_Playback* playback = nullptr;
    I_Decode_Manager* decoder = nullptr;
    std::atomic<bool> done{false};
    std::thread relay_thread;
};

// The stages a bare loop adds to the floor.
struct Stages {
    int capture_ms = 10;
    bool codec = false;
    int jitter_ms = 0;
    int playback_ms = 10;
};

// The bare loop: 10 ms reads of the source written to the sink's playback stream, through the stages asked.
class Bare_Loop {
public:
    explicit Bare_Loop(Stages stages) : m_stages(stages) {}
    void start()
    {
        const Sample_Format format{PA_SAMPLE_S16LE, kRate, 1};
        const uint32_t bytes_ms = kRate / 1000 * 2;
        const auto none = static_cast<uint32_t>(-1);
        const pa_buffer_attr capture{none, none, none, none, static_cast<uint32_t>(m_stages.capture_ms) * bytes_ms};
        const pa_buffer_attr play{none, static_cast<uint32_t>(m_stages.playback_ms) * bytes_ms, none, none, none};
        int error = 0;
        m_record = pa_simple_new(nullptr, "bare", PA_STREAM_RECORD, "mic", "capture", &format, nullptr, &capture, &error);
        m_play = pa_simple_new(nullptr, "bare", PA_STREAM_PLAYBACK, "spk", "playback", &format, nullptr, &play, &error);
        if (!m_record || !m_play) {
            std::fprintf(stderr, "bare loop: %s\n", pa_strerror(error));
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_record) pa_simple_free(m_record);
        if (m_play) pa_simple_free(m_play);
    }
    double codec_cpu_us() const { return m_frames ? m_codec_us / static_cast<double>(m_frames) : 0.0; }

private:
    void run()
    {
        int error = 0;
        OpusEncoder* encoder = nullptr;
        OpusDecoder* decoder = nullptr;
        if (m_stages.codec) {
            // As the library's Opus voice encoder at quality 10.
            encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
            opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
            opus_encoder_ctl(encoder, OPUS_SET_BITRATE(512 * 11 * 8));
            decoder = opus_decoder_create(kRate, 1, &error);
        }
        std::deque<std::vector<int16_t>> held;  // the start-up wait, then what was read and not yet written
        for (int i = 0; i < m_stages.jitter_ms / 10; ++i) held.emplace_back(kChunk, 0);
        std::vector<int16_t> frame;
        std::vector<uint8_t> packet(1500);
        while (!m_done) {
            std::vector<int16_t> chunk(kChunk);
            if (pa_simple_read(m_record, chunk.data(), chunk.size() * 2, &error) < 0) break;
            if (encoder) {
                frame.insert(frame.end(), chunk.begin(), chunk.end());
                if (frame.size() < 2 * kChunk) continue;
                const double cpu = thread_cpu_us();
                const int length = opus_encode(encoder, frame.data(), static_cast<int>(frame.size()), packet.data(),
                                               static_cast<opus_int32>(packet.size()));
                std::vector<int16_t> decoded(2 * kChunk);
                if (length > 0 && opus_decode(decoder, packet.data(), length, decoded.data(), 2 * kChunk, 0) < 0) break;
                m_codec_us += thread_cpu_us() - cpu;
                ++m_frames;
                frame.clear();
                held.emplace_back(decoded.begin(), decoded.begin() + kChunk);
                held.emplace_back(decoded.begin() + kChunk, decoded.end());
            } else {
                held.push_back(std::move(chunk));
            }
            while (held.size() > static_cast<size_t>(m_stages.jitter_ms / 10)) {
                pa_simple_write(m_play, held.front().data(), held.front().size() * 2, &error);
                held.pop_front();
            }
        }
        if (encoder) opus_encoder_destroy(encoder);
        if (decoder) opus_decoder_destroy(decoder);
    }

    Stages m_stages;
    pa_simple* m_record = nullptr;
    pa_simple* m_play = nullptr;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
    double m_codec_us = 0;
    int64_t m_frames = 0;
};

void BM_MouthToEar(benchmark::State& state)
{
    std::string missing;
    if (!velmora_test::pulse_tools_available() || !velmora_test::audio::tools_available(&missing)) {
        state.SkipWithError("pulseaudio or the audio test tools are not installed");
        return;
    }
    Sound_Server server;
    Samples speech = velmora_test::audio::read_wave(velmora_test::audio::make_speech(server.dir.path(), kRate)).samples;
    speech.resize(std::min(speech.size(), static_cast<size_t>(smoke() ? kRate : 4 * kRate)) / kChunk * kChunk);

    // Each stage added to the one before it; the last is the reference.
    const std::vector<std::pair<const char*, Stages>> ladder = {
        {"floor", {}},
        {"capture", {30, false, 0, 10}},
        {"codec", {30, true, 0, 10}},
        {"jitter", {30, true, 30, 10}},
        {"playback", {30, true, 30, 30}},
    };
    // Each figure is the median of the rounds: a bare loop's delay moves by up to a chunk with where the
    // server's 10 ms reads fall against the writer's.
    std::vector<double> ours, sending, correlation, codec_us;
    std::vector<std::vector<double>> steps(ladder.size());
    for (auto _ : state) {
        Library_Loop library;
        std::chrono::steady_clock::time_point began;
        const auto heard = server.delay_through(speech, [&] { library.start(); }, [&] { library.stop(); }, &began);
        const std::optional<double> to_packet = library.mouth_to_packet(speech, began);
        if (!heard || !to_packet) {
            std::fprintf(stderr, "ours: %s\n", heard ? "no frame sent carried the speech" : "not heard");
            state.SkipWithError("our loop was not heard");
            return;
        }
        std::fprintf(stderr, "ours: %.1f ms (mouth to packet %.1f ms), correlation %.3f\n", heard->first, *to_packet,
                     heard->second);
        for (size_t i = 0; i < ladder.size(); ++i) {
            Bare_Loop bare(ladder[i].second);
            const auto lag = server.delay_through(speech, [&] { bare.start(); }, [&] { bare.stop(); });
            if (!lag) {
                std::fprintf(stderr, "bare loop up to %s: not heard\n", ladder[i].first);
                state.SkipWithError("a bare loop was not heard");
                return;
            }
            std::fprintf(stderr, "bare loop up to %s: %.1f ms\n", ladder[i].first, lag->first);
            if (i == 2) codec_us.push_back(bare.codec_cpu_us());
            steps[i].push_back(lag->first);
        }
        state.SetIterationTime(heard->first / 1000.0);
        ours.push_back(heard->first);
        sending.push_back(*to_packet);
        correlation.push_back(heard->second);
    }
    if (ours.empty()) return;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::vector<double> at(ladder.size());
    for (size_t i = 0; i < ladder.size(); ++i) at[i] = median(steps[i]);
    const double ours_ms = median(ours), sending_ms = median(sending);
    write_against_reference_and_floor(state, ours_ms / 1000.0, at.back() / 1000.0, at.front() / 1000.0, 1);
    state.counters["correlation"] = median(correlation);
    for (size_t i = 1; i < ladder.size(); ++i) state.counters[std::string(ladder[i].first) + "_ms"] = at[i] - at[i - 1];
    state.counters["rest_ms"] = ours_ms - at.back();
    state.counters["mouth_to_packet_ms"] = sending_ms;
    state.counters["packet_to_ear_ms"] = ours_ms - sending_ms;
    state.counters["codec_cpu_us"] = median(codec_us);
}

}  // namespace

BENCHMARK(BM_MouthToEar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(smoke() ? 1 : 5);
VELMORA_BENCHMARK_MAIN();
