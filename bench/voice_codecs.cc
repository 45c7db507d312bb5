// Voice encoding and decoding per 20 ms frame, each beside the plain library call doing the same work on the
// same frames, measured in the same run ("raw_us") with the ratio ("of_raw": ours / raw time, 1.0 = no
// overhead). Encoding: EncodeOPUS / EncodeSpeex against opus_encode / speex_encode_int with the same
// settings, frame by frame in turn and in the thread's CPU time, so that the machine's other load and its
// changes during the run fall on both sides alike. Target: Speex wide-band encoding at most 1.1. Decoding: a packet through Decode::addPacket and Decode::decode (jitter buffer, fade and level
// checks included) against opus_decode / speex_decode_int of the same packet.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <opus.h>
#include <speex/speex.h>
#include <vector>

#include "bench_main.h"
#include "velm_audio/velm_audio/private/encode_opus.h"
#include "velm_audio/velm_audio/private/encode_speex.h"
#include "velm_audio/velm_audio_common/decode.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

using namespace com::velmora;
using namespace com::velmora::audio;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 100;  // two seconds of input, cycled

// Speech-like input: a few moving formant tones over noise, 16-bit.
std::vector<int16_t> input(int32_t rate, int32_t channels)
{
    const size_t n = static_cast<size_t>(rate / 50) * kFrames;
    std::vector<int16_t> pcm(n * static_cast<size_t>(channels));
    uint32_t noise = 1;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = 4000 * std::sin(2 * M_PI * (180 + 40 * std::sin(3 * t)) * t) +
                         2500 * std::sin(2 * M_PI * (900 + 200 * std::sin(5 * t)) * t) +
                         1200 * std::sin(2 * M_PI * 2400 * t);
        for (int32_t c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(v + static_cast<int32_t>(noise >> 22) - 512);
        }
    }
    return pcm;
}

// Microseconds per call of `work`, run for about 200 ms.
double microseconds_per_call(const std::function<void(int)>& work)
{
    int calls = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(200)) work(calls++);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// The calling thread's CPU time in microseconds.
double thread_cpu_us()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Encodes the input's frames in turn, one per iteration, through our encoder and then through `raw` (given the
// frame's index); reports both per frame and their ratio.
void time_encoding(benchmark::State& state, Encode_Base& encoder, const std::vector<int16_t>& pcm, size_t step,
                   const std::function<void(int)>& raw)
{
    int frame = 0;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const int index = frame++ % kFrames;
        const double t0 = thread_cpu_us();
        auto packet = encoder.encode(pcm.data() + step * static_cast<size_t>(index));
        benchmark::DoNotOptimize(packet.data());
        const double t1 = thread_cpu_us();
        raw(index);
        reference += thread_cpu_us() - t1;
        ours += t1 - t0;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["us/frame"] = ours / frames;
    state.counters["raw_us"] = reference / frames;
    state.counters["of_raw"] = reference > 0 ? ours / reference : 0;
}

void BM_EncodeOpus(benchmark::State& state)
{
    const int32_t codec = static_cast<int32_t>(state.range(0));
    const int32_t channels = codec == CODEC_OPUS_VOICE ? 1 : 2;
    const auto pcm = input(48000, channels);
    const size_t step = 960 * static_cast<size_t>(channels);
    int32_t error = 0;
    EncodeOPUS ours(1, codec, 10, error);

    // The same encoder settings: application, signal and the bitrate of quality 10.
    int e = 0;
    OpusEncoder* raw = opus_encoder_create(48000, channels,
                                           codec == CODEC_OPUS_VOICE ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &e);
    opus_encoder_ctl(raw, OPUS_SET_SIGNAL(codec == CODEC_OPUS_VOICE ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC));
    opus_encoder_ctl(raw, OPUS_SET_BITRATE(ours.library_bitrate()));
    std::vector<uint8_t> out(3840);
    time_encoding(state, ours, pcm, step, [&](int i) {
        benchmark::DoNotOptimize(opus_encode(raw, pcm.data() + step * static_cast<size_t>(i), 960, out.data(),
                                             static_cast<opus_int32>(out.size())));
    });
    opus_encoder_destroy(raw);
}

void BM_EncodeSpeex(benchmark::State& state)
{
    const int32_t codec = static_cast<int32_t>(state.range(0));
    const Voice_Codec_Format format = voice_codec_format(codec);
    const auto pcm = input(format.sample_rate, 1);
    const auto step = static_cast<size_t>(format.frame_samples);
    EncodeSpeex ours(1, codec, 7);

    // The same settings: constant bitrate, quality 7, complexity 2.
    void* raw = speex_encoder_init(speex_lib_get_mode(codec - CODEC_SPEEX_NARROWBAND));
    int value = 0;
    speex_encoder_ctl(raw, SPEEX_SET_VBR, &value);
    value = 7;
    speex_encoder_ctl(raw, SPEEX_SET_QUALITY, &value);
    value = 2;
    speex_encoder_ctl(raw, SPEEX_SET_COMPLEXITY, &value);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> frame_copy(step);
    std::vector<char> out(step * 2);
    time_encoding(state, ours, pcm, step, [&](int i) {
        std::copy_n(pcm.data() + step * static_cast<size_t>(i), step, frame_copy.data());
        speex_bits_reset(&bits);
        speex_encode_int(raw, frame_copy.data(), &bits);
        benchmark::DoNotOptimize(speex_bits_write(&bits, out.data(), static_cast<int>(out.size())));
    });
    speex_bits_destroy(&bits);
    speex_encoder_destroy(raw);
}

std::vector<std::vector<uint8_t>> encoded(Encode_Base& encoder, int32_t rate, int32_t channels)
{
    const auto pcm = input(rate, channels);
    const size_t step = static_cast<size_t>(encoder.get_frame_size() * channels);
    std::vector<std::vector<uint8_t>> packets;
    for (int f = 0; f < kFrames; ++f) packets.push_back(encoder.encode(pcm.data() + step * static_cast<size_t>(f)));
    return packets;
}

// One packet in, one frame out, as the network thread and a sound device's thread do it; the packets are
// made beforehand (receiving them is the transport's work), in batches outside the timing.
void decode_through_jitter_buffer(benchmark::State& state, int32_t codec, const std::vector<std::vector<uint8_t>>& packets,
                                  int32_t channels)
{
    Decode decoder(codec, Decode_Options{});
    // One packet ahead of the pulls: the steady state in which the jitter buffer neither drops nor inserts.
    decoder.addPacket(IncomingPacket::makeLocalVoice(packets[0].data(), static_cast<uint32_t>(packets[0].size()), 0,
                                                     static_cast<uint8_t>(codec)));
    uint16_t id = 1;
    std::vector<std::unique_ptr<IncomingPacket>> batch;
    size_t next = 0;
    Clock::duration elapsed{};
    for (auto _ : state) {
        if (next == batch.size()) {
            batch.clear();
            for (int i = 0; i < 1000; ++i) {
                const auto& p = packets[id % packets.size()];
                batch.push_back(IncomingPacket::makeLocalVoice(p.data(), static_cast<uint32_t>(p.size()), id, static_cast<uint8_t>(codec)));
                ++id;
            }
            next = 0;
        }
        const auto start = Clock::now();
        decoder.addPacket(std::move(batch[next++]));
        Decode_Status status;
        int32_t frames = 0, wanted = channels;
        Decoded_Block block = decoder.decode(status, frames, wanted);
        benchmark::DoNotOptimize(block.get());
        elapsed += Clock::now() - start;
        if (status.notDecoded) state.SkipWithError("a frame was not decoded");
    }
    state.counters["us/frame"] =
        std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(state.iterations());
}

void BM_DecodeOpus(benchmark::State& state)
{
    const int32_t codec = static_cast<int32_t>(state.range(0));
    const int32_t channels = codec == CODEC_OPUS_VOICE ? 1 : 2;
    int32_t error = 0;
    EncodeOPUS encoder(1, codec, 10, error);
    const auto packets = encoded(encoder, 48000, channels);
    decode_through_jitter_buffer(state, codec, packets, channels);

    int e = 0;
    OpusDecoder* raw = opus_decoder_create(48000, channels, &e);
    std::vector<int16_t> out(960 * static_cast<size_t>(channels));
    const double raw_us = microseconds_per_call([&](int i) {
        const auto& p = packets[static_cast<size_t>(i) % packets.size()];
        benchmark::DoNotOptimize(opus_decode(raw, p.data(), static_cast<opus_int32>(p.size()), out.data(), 960, 0));
    });
    opus_decoder_destroy(raw);
    state.counters["raw_us"] = raw_us;
    state.counters["of_raw"] = state.counters["us/frame"] / raw_us;
}

void BM_DecodeSpeex(benchmark::State& state)
{
    const int32_t codec = static_cast<int32_t>(state.range(0));
    const Voice_Codec_Format format = voice_codec_format(codec);
    EncodeSpeex encoder(1, codec, 7);
    const auto packets = encoded(encoder, format.sample_rate, 1);
    decode_through_jitter_buffer(state, codec, packets, 1);

    // The same decoder settings: perceptual enhancement on.
    void* raw = speex_decoder_init(speex_lib_get_mode(codec - CODEC_SPEEX_NARROWBAND));
    int enhance = 1;
    speex_decoder_ctl(raw, SPEEX_SET_ENH, &enhance);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out(static_cast<size_t>(format.frame_samples));
    const double raw_us = microseconds_per_call([&](int i) {
        auto& p = packets[static_cast<size_t>(i) % packets.size()];
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
        benchmark::DoNotOptimize(speex_decode_int(raw, &bits, out.data()));
    });
    speex_bits_destroy(&bits);
    speex_decoder_destroy(raw);
    state.counters["raw_us"] = raw_us;
    state.counters["of_raw"] = state.counters["us/frame"] / raw_us;
}

BENCHMARK(BM_EncodeOpus)->ArgName("codec")->Arg(CODEC_OPUS_VOICE)->Arg(CODEC_OPUS_MUSIC);
BENCHMARK(BM_EncodeSpeex)->ArgName("codec")->Arg(CODEC_SPEEX_NARROWBAND)->Arg(CODEC_SPEEX_WIDEBAND)->Arg(CODEC_SPEEX_ULTRAWIDEBAND);
BENCHMARK(BM_DecodeOpus)->ArgName("codec")->Arg(CODEC_OPUS_VOICE)->Arg(CODEC_OPUS_MUSIC);
BENCHMARK(BM_DecodeSpeex)->ArgName("codec")->Arg(CODEC_SPEEX_NARROWBAND)->Arg(CODEC_SPEEX_WIDEBAND);

}  // namespace

VELMORA_BENCHMARK_MAIN();
