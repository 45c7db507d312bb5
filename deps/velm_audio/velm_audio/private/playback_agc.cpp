#include "velm_audio/velm_audio/private/playback_agc.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace com::velmora::audio::playback {

namespace {

// Chunks above 16 kHz are analysed on a copy decimated towards 8 kHz, which still holds the speech band both
// analyses look at.
constexpr int32_t kAnalysisRate = 8000;

}  // namespace

Agc::Agc() : m_detector(std::make_unique<Voice_Activity_Detector>(48000)) {}

int32_t Agc::increment_for(float probability)
{
    if (probability > 0.9f) return 3;
    if (probability > 0.5f) return 1;
    return 0;
}

void Agc::apply_gain(int16_t* samples, uint64_t count, int32_t gain_db)
{
    if (gain_db == 0) return;  // a factor of exactly 1 rounds every sample to itself
    const double factor = std::pow(10.0, static_cast<double>(gain_db) / 20.0);
    for (uint64_t i = 0; i < count; ++i) {
        // floor(x + 0.5) saturated to 16 bits; the bounds are whole numbers, so clamping before the floor
        // gives the same, and the floor is a truncation moved down for negative fractions.
        const double y = std::clamp(samples[i] * factor + 0.5, -32768.0, 32767.0);
        const int32_t truncated = static_cast<int32_t>(y);
        samples[i] = static_cast<int16_t>(truncated - (static_cast<double>(truncated) > y ? 1 : 0));
    }
}

void Agc::process_samples(uint64_t count, int16_t* samples, int32_t channels, int32_t sample_rate)
{
    if (channels <= 0 || sample_rate <= 0 || count == 0 || !samples) return;
    const uint64_t stride = static_cast<uint64_t>(channels);
    const uint64_t frames = count / stride;
    if (frames == 0) return;
    const int32_t factor = Analysis_Decimator::factor_for(frames, sample_rate, kAnalysisRate);
    const uint64_t analysis_frames = frames / static_cast<uint64_t>(factor);
    const int32_t analysis_rate = sample_rate / factor;
    const bool made = m_state.reconfigure(static_cast<int32_t>(analysis_frames), analysis_rate, kPlaybackAgcValues);
    if (!m_state.get()) return;
    if (made && factor > 1) {
        // The preprocessor's loudness figure grows with the square root of its frame size, so on a frame
        // `factor` times shorter the same voice reads that much quieter; the level it aims at is lowered
        // alike, or the gain would come out about 7.8 dB higher (48 to 8 kHz) than on the full-rate chunk.
        float level = kPlaybackAgcValues.agc_level / std::sqrt(static_cast<float>(factor));
        m_state.ctl(SPEEX_PREPROCESS_SET_AGC_LEVEL, "SPEEX_PREPROCESS_SET_AGC_LEVEL", &level);
    }
    m_loudest_decimator.set_factor(factor);
    m_mean_decimator.set_factor(factor);

    // The detector is made for the analysis rate and hears the mean of the channels.
    if (!m_detector || m_detector->sample_rate() != analysis_rate)
        m_detector = std::make_unique<Voice_Activity_Detector>(analysis_rate);
    m_detector_in.resize(analysis_frames);
    if (channels == 1) {
        m_mean_decimator.process(samples, frames, 1, m_detector_in.data());
    } else {
        m_channel_mean.resize(frames);
        for (uint64_t f = 0; f < frames; ++f) {
            int32_t sum = 0;
            for (uint64_t c = 0; c < stride; ++c) sum += samples[f * stride + c];
            m_channel_mean[f] = static_cast<int16_t>(sum / channels);
        }
        m_mean_decimator.process(m_channel_mean.data(), frames, 1, m_detector_in.data());
    }
    const float probability = m_detector->analyze(Deinterleaved_View<const float>(m_detector_in.data(), analysis_frames, 1));
    spx_int32_t increment = m_last_increment = increment_for(probability);
    m_state.ctl(SPEEX_PREPROCESS_SET_AGC_INCREMENT, "SPEEX_PREPROCESS_SET_AGC_INCREMENT", &increment);

    // Measure on the channel that holds the loudest sample (channel 0 when nothing is above 0).
    int32_t loudest = 0;
    int16_t peak = 0;
    for (uint64_t i = 0; channels > 1 && i < frames * stride; ++i) {
        if (samples[i] > peak) {
            peak = samples[i];
            loudest = static_cast<int32_t>(i % stride);
        }
    }
    const float* measured = m_detector_in.data();  // mono: the same decimated copy
    if (channels > 1) {
        // One filter history for whichever channel is loudest: a switch blurs only the filter's few
        // milliseconds of overlap, as the preprocessor's own window does.
        m_analysis.resize(analysis_frames);
        m_loudest_decimator.process(samples + loudest, frames, stride, m_analysis.data());
        measured = m_analysis.data();
    }
    m_mono.resize(analysis_frames);
    for (uint64_t f = 0; f < analysis_frames; ++f)
        m_mono[f] = static_cast<int16_t>(std::lrint(std::clamp(measured[f], -32768.0f, 32767.0f)));

    m_last_gain_db = 0;
    spx_int32_t agc = 0;
    m_state.ctl(SPEEX_PREPROCESS_GET_AGC, "SPEEX_PREPROCESS_GET_AGC", &agc);
    speex_preprocess_run(m_state.get(), m_mono.data());
    if (agc == 0) return;
    spx_int32_t gain = 0;
    if (m_state.ctl(SPEEX_PREPROCESS_GET_AGC_GAIN, "SPEEX_PREPROCESS_GET_AGC_GAIN", &gain) != 0) return;
    m_last_gain_db = gain;
    apply_gain(samples, frames * stride, gain);
}

}  // namespace com::velmora::audio::playback
