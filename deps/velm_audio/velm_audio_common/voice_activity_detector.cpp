/*
 * Averages a frame's channels into 16-bit mono, runs that through a Speex preprocessor and returns
 * the speech probability it reports. A null m_state marks a detector that could not be set up, and
 * analyze then answers 0. The state learns from frame to frame, so one detector should see the
 * frames of one stream in order.
 */
#include "velm_audio/velm_audio_common/voice_activity_detector.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace com::velmora::audio {

// 48000 Hz gives 480 samples and 44100 Hz gives 441; the division drops any remainder, so 11025 Hz
// gives 110.
Voice_Activity_Detector::Voice_Activity_Detector(int32_t sample_rate)
    : m_sample_rate(sample_rate), m_frame_size(sample_rate >= 100 ? static_cast<size_t>(sample_rate / 100) : 0)
{
    if (m_frame_size == 0) return;
    m_state = speex_preprocess_state_init(static_cast<int>(m_frame_size), sample_rate);
    if (!m_state) return;
    // Only the analysis is wanted: nothing changes the samples (the library's own gate is off already).
    spx_int32_t off = 0;
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    m_mono.resize(m_frame_size);
}

Voice_Activity_Detector::~Voice_Activity_Detector()
{
    if (m_state) speex_preprocess_state_destroy(m_state);
}

float Voice_Activity_Detector::analyze(Deinterleaved_View<const float> frame)
{
    const size_t channels = frame.num_channels();
    if (!m_state || channels == 0 || frame.samples_per_channel() != m_frame_size) return 0.0f;
    for (size_t i = 0; i < m_frame_size; ++i) {
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) sum += frame.channel(c)[i];
        const float mean = sum / static_cast<float>(channels);
        // Finiteness is tested first because a NaN would pass through the clamp into lrint. A mean
        // of 40000 is stored as 32767.
        m_mono[i] = static_cast<int16_t>(std::lrint(std::clamp(std::isfinite(mean) ? mean : 0.0f, -32768.0f, 32767.0f)));
    }
    // The preprocessor works in place on the scratch copy, so the caller's frame stays as it was.
    // The probability must be read after this call, which updates it.
    speex_preprocess_run(m_state, m_mono.data());
    spx_int32_t percent = 0;
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_GET_PROB, &percent);
    return std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, 1.0f);
}

}  // namespace com::velmora::audio
