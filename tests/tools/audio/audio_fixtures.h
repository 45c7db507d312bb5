// Audio fixtures and measurements for C++ tests: speech and tones made by Debian's programs, reference
// Opus and Speex streams split into packets, raw and wave PCM files, and the numpy measurements of
// audio_tool.py (delay, correlation, SNR, tone frequency, level and THD+N). Every call that runs a program
// throws std::runtime_error with the program's complaint when it fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora_test::audio {

using Samples = std::vector<int16_t>;
using Packets = std::vector<std::vector<uint8_t>>;

// True when every program and Python module the fixtures and measurements need is installed; `missing`
// names the first one that is not.
bool tools_available(std::string* missing = nullptr);

// Raw signed 16-bit little-endian files.
Samples read_pcm16(const std::filesystem::path& path);
void write_pcm16(const std::filesystem::path& path, const Samples& samples);

struct Wave {
    int32_t rate = 0;
    int32_t channels = 0;
    Samples samples;  // interleaved
};
// A 16-bit PCM wave file (the chunks before "data" may vary).
Wave read_wave(const std::filesystem::path& path);

// A spoken English sentence (a few seconds), as a 16-bit wave file at `rate` with `channels`.
std::filesystem::path make_speech(const std::filesystem::path& dir, int32_t rate, int32_t channels = 1,
                                  const std::string& name = "speech.wav");
// A sine tone made by sox: mono 16-bit samples; `amplitude` is relative to full scale.
Samples make_tone(const std::filesystem::path& dir, int32_t rate, double frequency, double seconds,
                  double amplitude = 0.5);

// The audio packets of an Ogg Opus or Speex file (header packets left out) and what its header says
// ("codec", "pre_skip", "channels", "rate", "frame_size", ...).
struct Ogg_Stream {
    Packets packets;
    nlohmann::json info;
};
Ogg_Stream read_ogg_packets(const std::filesystem::path& path);

// Runs a program and throws with its standard error when it fails or takes longer than two minutes.
void run_checked(const std::vector<std::string>& argv);

// The lag L at which signal[n + L] best matches reference[n]; with max_lag >= 0 only |L| <= max_lag.
int64_t delay(const Samples& reference, const Samples& signal, int64_t max_lag = -1);

struct Correlation {
    double value = 0.0;
    int64_t lag = 0;
};
// Pearson correlation after aligning (lag found within max_lag unless given) and, with cutoff_hz > 0,
// low-passing both signals at `rate`.
Correlation correlation(const Samples& reference, const Samples& signal, int32_t rate, double cutoff_hz = 0,
                        int64_t max_lag = 4800, const int64_t* lag = nullptr);

// How the whole reference came through in a recording (see audio_analysis.timeline): one lag found within
// `max_lag` for all of it and the correlation there; then each part of `part` samples with its own lag,
// searched within `local_lag` of that one, and its correlation there. Parts whose reference is below -45 dBFS
// are quiet.
struct Timeline_Part {
    size_t at = 0;  // first sample of the part in the reference
    double level_db = 0.0;
    bool quiet = false;
    int64_t lag = 0;           // the part's own
    double correlation = 0.0;  // at the part's own lag
};
struct Timeline {
    int64_t lag = 0;
    double correlation = 0.0;
    std::vector<Timeline_Part> parts;
};
Timeline timeline(const Samples& reference, const Samples& signal, size_t part, int64_t max_lag, int64_t local_lag);

// The SNR in dB of signal[n + lag] against reference[n].
double snr_db(const Samples& reference, const Samples& signal, int64_t lag = 0);

struct Tone {
    double frequency = 0.0;  // Hz
    double level_db = 0.0;   // relative to a full-scale sine
    double thdn_db = 0.0;    // residual after removing the tone, relative to the tone
};
// Measures one tone in mono samples at `rate`, after skipping `skip` samples.
Tone analyse_tone(const Samples& samples, int32_t rate, size_t skip = 0);
// The same figures per window of `window` samples, the median of each: what a played tone typically measures
// when an underrun on a busy machine may have left a short gap in a recording.
Tone typical_tone(const Samples& samples, int32_t rate, size_t skip, size_t window);

// The first and last sample of the 5 ms windows of mono samples whose RMS reaches `threshold_db` (relative
// to full scale); both -1 when none does.
struct Activity {
    int64_t onset = -1;
    int64_t end = -1;
};
Activity activity(const Samples& samples, int32_t rate, double threshold_db = -40.0);

// Mono samples taken from `source_rate` to `target_rate` by scipy's polyphase resampler.
Samples resample(const Samples& samples, int32_t source_rate, int32_t target_rate);

// RMS levels (dB relative to full scale, -200 for silence) of the sample ranges [first, second).
std::vector<double> levels_db(const Samples& samples, const std::vector<std::pair<size_t, size_t>>& ranges);

}  // namespace velmora_test::audio
