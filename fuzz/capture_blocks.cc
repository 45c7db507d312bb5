// Drives one capture path with arbitrary device blocks: any device rate from a list of real and odd ones,
// mono or stereo (or a channel count no capture takes), blocks whose frame count disagrees with their
// samples, loopback formats that come and go, and preprocessor settings written as arbitrary text in
// between (echo cancelling, voice activation modes, levels, denoiser levels). Nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/capture.h"
#include "velm_audio/velm_audio/private/encode_opus.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"

using namespace com::velmora::audio;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    std::string text(size_t length)
    {
        std::string out;
        for (size_t i = 0; i < length && !empty(); ++i) out.push_back(static_cast<char>(byte()));
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const char* const kKeys[] = {"aec", "agc", "vad", "vad_mode", "voiceactivation_level", "vad_likelihood",
                             "denoise", "denoiser_level", "typing_suppression", "vad_extrabuffersize", "name"};
const int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000, 7999, 100, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const int32_t rate = kRates[in.byte() % (sizeof kRates / sizeof kRates[0])];
    const int32_t channels = in.byte() % 4;
    int32_t error = 0;
    EncodeOPUS encoder(1, in.byte() % 2 ? CODEC_OPUS_VOICE : CODEC_OPUS_MUSIC, 5, error);
    PreProcessSpeex pre(&encoder, nullptr, {}, 48000, channels);
    auto resampler = create_sample_rate_converter();
    int host_calls = 0;
    Captured_Voice_Callback host;
    if (in.byte() % 2) host = [&](uint64_t, int16_t*, int32_t, int32_t, int32_t* flags) { *flags = ++host_calls % 3; };
    Capture capture(host, resampler.get(), &pre, nullptr, rate, channels, error);
    if (error != 0) return 0;

    for (int step = 0; step < 40 && !in.empty(); ++step) {
        const uint8_t kind = in.byte();
        if (kind % 4 == 0) {
            const char* key = kKeys[in.byte() % (sizeof kKeys / sizeof kKeys[0])];
            pre.set_config_value(key, in.text(in.byte() % 8));
            std::string value;
            pre.get_config_value(key, value);
            continue;
        }
        Captured_Block block;
        const size_t samples = in.word() % 4000;
        block.samples.assign(samples, static_cast<int16_t>(in.word()));
        for (size_t i = 0; i < samples; i += 7) block.samples[i] = static_cast<int16_t>(in.word());
        block.frames = static_cast<int16_t>(in.word());  // may disagree with the samples, or be negative
        if (kind & 0x10) {
            block.has_loopback = true;
            block.loopback_samples.assign(in.word() % 3000, static_cast<int16_t>(in.word()));
            block.loopback_frames = static_cast<int16_t>(in.word());
            block.loopback_rate = kind & 0x20 ? kRates[in.byte() % (sizeof kRates / sizeof kRates[0])] : static_cast<int16_t>(in.word());
            block.loopback_channels = static_cast<int8_t>(in.byte());
        }
        capture.process_block(block);
    }
    return 0;
}
