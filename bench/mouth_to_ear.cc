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
// The monitor's latency is negative (the sink hands it each sample ahead of its playing), which libpulse's simple
// API reports as zero: the monitor is read through the asynchronous API.
//
// Beside it in the same run, bare loops of libpulse's simple API between the same source and sink:
//  - the floor: 10 ms reads of a 10 ms capture fragment written straight to a 10 ms playback buffer
//    ("floor_ms");
//  - the reference, the same work as ours ("reference_ms"): the capture fragment the library asks for (30 ms),
//    the Opus voice encoder and decoder as the library sets them up (20 ms frames), the receiver's start-up wait
//    (30 ms held back before the first chunk is played) and the playback buffer the library asks for (30 ms).
//    Its stages are timed on the same samples as they pass: "capture_ms" from writing a chunk into the source to
//    the loop's read of it, "codec_ms" from there to its decoding (two chunks wait for one packet, and the
//    codec's look-ahead), "jitter_ms" from there to its writing into the playback stream, "playback_ms" from
//    there to the ear: each the mean over the samples of the speech of a span between two moments of the same
//    sample (the first of them its chunk's writing), so none is below zero, and a figure that is (or a delay
//    below zero) is reported as the benchmark's error. (Stages taken as differences
//    of separate loops, each adding one, were no stages: a loop's delay moves by 10 ms with where its start
//    falls against the server's periods, and a loop sending 30 ms at once into a 10 ms buffer lost samples and
//    came out faster than the floor.)
// "rest_ms" is ours less the reference: the relay, the library's wake-ups, mixing and the device callbacks'
// granularity. "codec_cpu_us" is the encoder's and decoder's CPU time for one 20 ms frame in the reference.
// Every figure is the median of five rounds, each round running every loop once. VELMORA_BENCH_SMOKE runs one
// round of a second of speech.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <opus.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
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
#include <numeric>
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

double seconds_of(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

double now_s() { return seconds_of(std::chrono::steady_clock::now()); }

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
        listen();
        wait_for(0, kRate / 2, 30s);
    }
    ~Sound_Server()
    {
        if (m_loop) pa_threaded_mainloop_stop(m_loop);
        if (m_monitor) pa_stream_unref(m_monitor);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop) pa_threaded_mainloop_free(m_loop);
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

    // What a loop made of the input: the delay from writing its first sample into the source to its playing on
    // the sink, and the correlation at that delay; and when writing began and when the first sample was played
    // (seconds of the steady clock).
    struct Heard {
        double delay_ms = 0;
        double correlation = 0;
        double began = 0;
        double played = 0;
    };
    // Writes `input` into the pipe source at the pace of real time (chunk k at `began` + k * 10 ms) between start()
    // and stop() of a loop; nothing when it was not heard.
    std::optional<Heard> delay_through(const Samples& input, const std::function<void()>& start,
                                       const std::function<void()>& stop)
    {
        start();
        const int fd = ::open(fifo().c_str(), O_WRONLY | O_CLOEXEC);
        const size_t from = recorded();
        const auto begin = std::chrono::steady_clock::now();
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
        return Heard{1000.0 * (heard_at - seconds_of(begin)), t.correlation, seconds_of(begin), heard_at};
    }

    velmora_test::Temp_Dir dir;
    std::unique_ptr<velmora_test::Pulse_Daemon> daemon;

private:
    // The monitor's record stream, on a main loop of its own. The simple API reports a negative latency as zero,
    // and a monitor's is negative: the sink hands it each sample as it renders it, its latency ahead of the moment
    // the sample is played.
    void listen()
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) return;
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "ear");
        pa_context_set_state_callback(m_context, [](pa_context*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        }, m_loop);
        bool ready = m_context && pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
        while (ready && pa_context_get_state(m_context) != PA_CONTEXT_READY)
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) ready = false;
            else pa_threaded_mainloop_wait(m_loop);
        const Sample_Format format{PA_SAMPLE_S16LE, kRate, 1};
        const auto none = static_cast<uint32_t>(-1);
        const pa_buffer_attr attr{none, none, none, none, kChunk * 2};
        if (ready) m_monitor = pa_stream_new(m_context, "ear", &format, nullptr);
        if (m_monitor) {
            pa_stream_set_read_callback(m_monitor, [](pa_stream* stream, size_t, void* self) {
                static_cast<Sound_Server*>(self)->take(stream);
            }, this);
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                              PA_STREAM_AUTO_TIMING_UPDATE);
            pa_stream_connect_record(m_monitor, "spk.monitor", &attr, flags);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }
    // On the main loop: what the monitor has, and when its last sample is played (now less the stream's latency,
    // which is negative while the sink has rendered it ahead).
    void take(pa_stream* stream)
    {
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            std::lock_guard lock(m_mutex);
            const auto* samples = static_cast<const int16_t*>(data);
            if (data) m_samples.insert(m_samples.end(), samples, samples + bytes / 2);
            else m_samples.resize(m_samples.size() + bytes / 2);   // a hole: silence in its place
            pa_stream_drop(stream);
        }
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) < 0) return;
        const double now = now_s();
        const double signed_latency = (negative ? -1.0 : 1.0) * static_cast<double>(latency) / 1e6;
        std::lock_guard lock(m_mutex);
        m_reads.emplace_back(m_samples.size(), now - signed_latency);
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_monitor = nullptr;
    mutable std::mutex m_mutex;
    Samples m_samples;
    std::vector<std::pair<size_t, double>> m_reads;  // samples read so far, when the last of them is played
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
    std::optional<double> mouth_to_packet(const Samples& input, double begin) const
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
            delays.push_back(1000.0 * (seconds_of(at) - begin - static_cast<double>(j) / kRate));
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

// A bare loop's buffers and steps.
struct Stages {
    int capture_ms = 10;   // the capture fragment
    bool codec = false;    // 20 ms Opus frames encoded and decoded
    int jitter_ms = 0;     // held back before the first chunk is played
    int playback_ms = 10;  // the playback buffer
};

// The reference's stages, each the mean over the samples of speech of the span it took (ms).
struct Stage_Spans {
    double capture = 0, codec = 0, jitter = 0, playback = 0;
};

// The median of `v` (0 for none).
double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The bare loop: 10 ms reads of the source written to the sink's playback stream, through the stages asked. It
// keeps what it read, decoded and wrote, and when, so the spans of its stages are timed on the same samples.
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

    // The spans of the stages for the chunks of `input` that carry speech, as `heard` (the sound server's account
    // of this loop) places them; nothing when the loop's streams do not carry the input.
    std::optional<Stage_Spans> spans(const Samples& input, const Sound_Server::Heard& heard) const
    {
        // Where the input begins in each stream the loop kept (the decoded and written ones later by the codec's
        // look-ahead and the held chunks).
        const auto lag_in = [&](const Stream& s) {
            return velmora_test::audio::timeline(input, s.samples, kRate / 2, 4 * kRate, kRate / 10).lag;
        };
        const int64_t read_lag = lag_in(m_read), decoded_lag = lag_in(m_decoded), written_lag = lag_in(m_written);
        // Each span is the mean over the samples of the speech, taken at four points of each chunk: a sample's
        // wait depends on where it falls in the chunk, the frame and the pair of chunks written at once.
        std::vector<double> capture, codec, jitter, playback;
        for (size_t first = 0; first + kChunk <= input.size(); first += kChunk) {
            const int16_t loudest = *std::max_element(input.begin() + first, input.begin() + first + kChunk,
                                                      [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); });
            if (std::abs(loudest) < 300) continue;   // the pauses between words: no place to align
            const double spoken = heard.began + static_cast<double>(first / kChunk) * 0.010;
            // Points inside the chunk, away from its edges: a lag found a few samples off still finds their chunk.
            for (size_t at = kChunk / 8; at < kChunk; at += kChunk / 4) {
                const auto n = static_cast<int64_t>(first + at);
                const auto read = m_read.when(n + read_lag), decoded = m_decoded.when(n + decoded_lag),
                           written = m_written.when(n + written_lag);
                if (!read || !decoded || !written) continue;
                const double played = heard.played + static_cast<double>(n) / kRate;
                capture.push_back(1000.0 * (*read - spoken));
                codec.push_back(1000.0 * (*decoded - *read));
                jitter.push_back(1000.0 * (*written - *decoded));
                playback.push_back(1000.0 * (played - *written));
            }
        }
        if (capture.empty()) return std::nullopt;
        const auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); };
        return Stage_Spans{mean(capture), mean(codec), mean(jitter), mean(playback)};
    }

private:
    // Samples in the order the loop handled them, and when each step of it ended.
    struct Stream {
        Samples samples;
        std::vector<std::pair<size_t, double>> marks;   // samples so far, and the moment they were all there
        void add(const int16_t* from, size_t count, double at)
        {
            samples.insert(samples.end(), from, from + count);
            marks.emplace_back(samples.size(), at);
        }
        // When sample `i` was there (nothing outside the stream).
        std::optional<double> when(int64_t i) const
        {
            if (i < 0) return std::nullopt;
            const auto it = std::upper_bound(marks.begin(), marks.end(), static_cast<size_t>(i),
                                             [](size_t v, const auto& mark) { return v < mark.first; });
            if (it == marks.end()) return std::nullopt;
            return it->second;
        }
    };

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
        std::deque<std::vector<int16_t>> held;  // the start-up wait, then what was decoded and not yet written
        for (int i = 0; i < m_stages.jitter_ms / 10; ++i) held.emplace_back(kChunk, 0);
        std::vector<int16_t> frame;
        std::vector<uint8_t> packet(1500);
        while (!m_done) {
            std::vector<int16_t> chunk(kChunk);
            if (pa_simple_read(m_record, chunk.data(), chunk.size() * 2, &error) < 0) break;
            const double read_at = now_s();
            m_read.add(chunk.data(), chunk.size(), read_at);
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
                m_decoded.add(decoded.data(), decoded.size(), now_s());
                held.emplace_back(decoded.begin(), decoded.begin() + kChunk);
                held.emplace_back(decoded.begin() + kChunk, decoded.end());
            } else {
                m_decoded.add(chunk.data(), chunk.size(), read_at);
                held.push_back(std::move(chunk));
            }
            while (held.size() > static_cast<size_t>(m_stages.jitter_ms / 10)) {
                pa_simple_write(m_play, held.front().data(), held.front().size() * 2, &error);
                m_written.add(held.front().data(), held.front().size(), now_s());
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
    Stream m_read, m_decoded, m_written;  // read after stop()
};

// The figures of one round that cannot be as they are: a delay or a span below zero (a sample heard, or a step of
// it done, before it was spoken). Empty when none is.
std::string impossible(const std::vector<std::pair<std::string, double>>& figures)
{
    std::string said;
    for (const auto& [name, value] : figures) {
        if (value >= 0) continue;
        char text[96];
        std::snprintf(text, sizeof(text), "%s%s %.1f ms", said.empty() ? "" : ", ", name.c_str(), value);
        said += text;
    }
    return said.empty() ? said : said + " below zero";
}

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

    const Stages floor_stages{};
    const Stages reference_stages{30, true, 30, 30};
    // Each figure is the median of the rounds: a bare loop's delay moves by up to a chunk with where the
    // server's 10 ms reads fall against the writer's.
    std::vector<double> ours, sending, correlation, floors, references, codec_us;
    std::vector<double> capture, codec, jitter, playback;
    for (auto _ : state) {
        Library_Loop library;
        const auto heard = server.delay_through(speech, [&] { library.start(); }, [&] { library.stop(); });
        const std::optional<double> to_packet = heard ? library.mouth_to_packet(speech, heard->began) : std::nullopt;
        if (!heard || !to_packet) {
            std::fprintf(stderr, "ours: %s\n", heard ? "no frame sent carried the speech" : "not heard");
            state.SkipWithError("our loop was not heard");
            return;
        }
        std::fprintf(stderr, "ours: %.1f ms (mouth to packet %.1f ms), correlation %.3f\n", heard->delay_ms, *to_packet,
                     heard->correlation);
        Bare_Loop floor(floor_stages), reference(reference_stages);
        const auto floor_heard = server.delay_through(speech, [&] { floor.start(); }, [&] { floor.stop(); });
        const auto reference_heard = server.delay_through(speech, [&] { reference.start(); }, [&] { reference.stop(); });
        const auto spans = reference_heard ? reference.spans(speech, *reference_heard) : std::nullopt;
        if (!floor_heard || !reference_heard || !spans) {
            std::fprintf(stderr, "bare loops: the floor %s, the reference %s\n", floor_heard ? "heard" : "not heard",
                         !reference_heard ? "not heard" : spans ? "heard" : "heard without the speech in its streams");
            state.SkipWithError("a bare loop was not heard");
            return;
        }
        std::fprintf(stderr, "floor: %.1f ms; reference: %.1f ms (capture %.1f, codec %.1f, jitter %.1f, playback %.1f)\n",
                     floor_heard->delay_ms, reference_heard->delay_ms, spans->capture, spans->codec, spans->jitter,
                     spans->playback);
        const std::string wrong = impossible({{"ours", heard->delay_ms},
                                              {"mouth to packet", *to_packet},
                                              {"packet to ear", heard->delay_ms - *to_packet},
                                              {"the floor", floor_heard->delay_ms},
                                              {"the reference", reference_heard->delay_ms},
                                              {"capture", spans->capture},
                                              {"codec", spans->codec},
                                              {"jitter", spans->jitter},
                                              {"playback", spans->playback}});
        if (!wrong.empty()) {
            std::fprintf(stderr, "figures that cannot be: %s\n", wrong.c_str());
            const std::string error = "a delay or a stage below zero: " + wrong;
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(heard->delay_ms / 1000.0);
        ours.push_back(heard->delay_ms);
        sending.push_back(*to_packet);
        correlation.push_back(heard->correlation);
        floors.push_back(floor_heard->delay_ms);
        references.push_back(reference_heard->delay_ms);
        capture.push_back(spans->capture);
        codec.push_back(spans->codec);
        jitter.push_back(spans->jitter);
        playback.push_back(spans->playback);
        codec_us.push_back(reference.codec_cpu_us());
    }
    if (ours.empty()) return;
    const double ours_ms = median(ours), sending_ms = median(sending), reference_ms = median(references);
    write_against_reference_and_floor(state, ours_ms / 1000.0, reference_ms / 1000.0, median(floors) / 1000.0, 1);
    state.counters["correlation"] = median(correlation);
    state.counters["capture_ms"] = median(capture);
    state.counters["codec_ms"] = median(codec);
    state.counters["jitter_ms"] = median(jitter);
    state.counters["playback_ms"] = median(playback);
    state.counters["rest_ms"] = ours_ms - reference_ms;
    state.counters["mouth_to_packet_ms"] = sending_ms;
    state.counters["packet_to_ear_ms"] = ours_ms - sending_ms;
    state.counters["codec_cpu_us"] = median(codec_us);
}

}  // namespace

BENCHMARK(BM_MouthToEar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(smoke() ? 1 : 5);
VELMORA_BENCHMARK_MAIN();
