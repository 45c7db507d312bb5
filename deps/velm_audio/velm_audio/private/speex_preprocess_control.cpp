/*
 * Measures the speech-band power of audio frames with the SpeexDSP preprocessor, and keeps a
 * preprocessor state matched to the frame size and rate that arrive. A frame is averaged to one
 * channel, the state is remade if the format changed, the library analyses the samples, and the
 * bins of the band are summed and scaled. A meter reuses its state and buffers from call to call,
 * so calls on one meter must not overlap.
 */
#include "velm_audio/velm_audio/private/speex_preprocess_control.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {

std::string pointer_text(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// Expands to two arguments, the request's number and its spelling for the log. The `#` keeps the
// spelling even though the library's request names are macros themselves.
#define SPEEX_REQUEST(name) name, #name

}  // namespace

Speex_Preprocess_State::~Speex_Preprocess_State()
{
    if (m_state) speex_preprocess_state_destroy(m_state);
}

// Without a state the library is not called, and the result of -1 is logged like a refused
// request. `value` must point to the type the request expects (32-bit integer, float or integer
// array); nothing here can check it.
int Speex_Preprocess_State::ctl(int request, const char* name, void* value)
{
    const int result = m_state ? speex_preprocess_ctl(m_state, request, value) : -1;
    if (result != 0 || !m_state)
        logging::logMessage(std::string("error during ") + name + " state:" + pointer_text(m_state) +
                                " result:" + std::to_string(result),
                            logging::LogLevel_ERROR, "PreProcessor", 0);
    return result;
}

bool Speex_Preprocess_State::reconfigure(int32_t frame_size, int32_t sample_rate, const Speex_Fixed_Values& fixed)
{
    // The `m_state` test matters after a failed init: size and rate are recorded by then, and
    // without it the next call would take the missing state for a fitting one.
    if (frame_size == m_frame_size && sample_rate == m_sample_rate && m_state) return false;
    if (frame_size <= 0 || sample_rate <= 0) return false;
    m_frame_size = frame_size;
    m_sample_rate = sample_rate;

    SpeexPreprocessState* fresh = speex_preprocess_state_init(frame_size, sample_rate);
    if (m_state) {
        spx_int32_t denoise = 0, dereverb = 0, agc = 0, increment = 0, decrement = 0, max_gain = 0;
        float dereverb_level = 0.0f, dereverb_decay = 0.0f, agc_level = 0.0f;
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_DENOISE), &denoise);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_DEREVERB), &dereverb);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_DEREVERB_LEVEL), &dereverb_level);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_DEREVERB_DECAY), &dereverb_decay);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_AGC), &agc);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_AGC_LEVEL), &agc_level);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_AGC_INCREMENT), &increment);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_AGC_DECREMENT), &decrement);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_AGC_MAX_GAIN), &max_gain);
        // The old state can go only after its settings have been read; once `m_state` is replaced,
        // `ctl` addresses the new one.
        speex_preprocess_state_destroy(m_state);
        m_state = fresh;
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_DENOISE), &denoise);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_DEREVERB), &dereverb);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_DEREVERB_LEVEL), &dereverb_level);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_DEREVERB_DECAY), &dereverb_decay);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC), &agc);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_LEVEL), &agc_level);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_INCREMENT), &increment);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_DECREMENT), &decrement);
        ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_MAX_GAIN), &max_gain);
    } else {
        m_state = fresh;
    }

    // The library's own voice detection stays off, as a new state has it: asking for it (even to turn it off)
    // prints a warning of the library's to standard error each time.
    spx_int32_t denoise = fixed.denoise, agc = fixed.agc, increment = fixed.agc_increment,
                decrement = fixed.agc_decrement, off = 0;
    float level = fixed.agc_level;
    // These come last and override the carried-over values, so of the nine settings only the
    // dereverberation level and decay and the maximum gain survive a change of format.
    ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_DENOISE), &denoise);
    ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC), &agc);
    ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_LEVEL), &level);
    ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_INCREMENT), &increment);
    ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_AGC_DECREMENT), &decrement);
    ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_SET_DEREVERB), &off);
    return true;
}

void Speex_Band_Meter::reconfigure(int32_t frame_size, int32_t sample_rate)
{
    if (!m_state.reconfigure(frame_size, sample_rate, kBandMeterValues)) return;
    spx_int32_t bins = 0;
    m_state.ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_PSD_SIZE), &bins);
    m_spectrum.assign(static_cast<size_t>(std::max<spx_int32_t>(bins, 0)), 0);
    if (m_spectrum.empty()) {
        m_first_bin = m_last_bin = 0;
        m_scale = 0.0f;
        return;
    }
    // Width of one bin in Hz. At 48000 Hz with 480 bins it is 24000 / 480 = 50, so the band runs
    // from bin 6 to bin 40 and the scale is 1 / 35.
    const float width = static_cast<float>(sample_rate / 2) / static_cast<float>(bins);
    m_first_bin = static_cast<uint32_t>(300.0f / width);
    m_last_bin = std::min(static_cast<uint32_t>(2000.0f / width), static_cast<uint32_t>(bins - 1));
    // At very low rates 300 Hz may lie past the last bin. Without this the unsigned difference
    // below would wrap and the loop in measure_mono would sum nothing.
    m_first_bin = std::min(m_first_bin, m_last_bin);
    m_scale = 1.0f / static_cast<float>(m_last_bin - m_first_bin + 1);
}

float Speex_Band_Meter::measure(const Audio_Buffer& frame, int32_t sample_rate)
{
    const size_t frames = frame.frame_count();
    const size_t channels = frame.channel_count();
    if (frames == 0 || channels == 0 || sample_rate <= 0) return 0.0f;
    return measure_mono(channel_mean(frame).data(), frames, sample_rate);
}

const std::vector<int16_t>& Speex_Band_Meter::channel_mean(const Audio_Buffer& frame)
{
    const size_t frames = frame.frame_count();
    const size_t channels = frame.channel_count();
    m_mono.resize(channels == 0 ? 0 : frames);
    if (channels == 0) return m_mono;
    m_samples.resize(frames * channels);
    frame.get_as_int16(m_samples.size(), m_samples.data(), false, false);
    // Samples lie channel after channel, so sample i of channel c is at c * frames + i. The
    // division truncates toward zero: 5 and -8 give -3 / 2 = -1.
    for (size_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += m_samples[c * frames + i];
        m_mono[i] = static_cast<int16_t>(sum / static_cast<int32_t>(channels));
    }
    return m_mono;
}

float Speex_Band_Meter::measure_mono(const int16_t* samples, size_t frames, int32_t sample_rate)
{
    if (frames == 0 || sample_rate <= 0) return 0.0f;
    reconfigure(static_cast<int32_t>(frames), sample_rate);
    if (!m_state.get()) return 0.0f;
    // The library takes a non-const pointer, so the samples are copied into the meter's buffer.
    // Those from `measure` are there already, and a vector must not be assigned from its own
    // elements.
    if (samples != m_mono.data()) m_mono.assign(samples, samples + frames);
    // Only the analysis (the power spectrum and the running estimates) is wanted, not processed samples.
    speex_preprocess_estimate_update(m_state.get(), m_mono.data());
    if (m_spectrum.empty()) return 0.0f;
    m_state.ctl(SPEEX_REQUEST(SPEEX_PREPROCESS_GET_PSD), m_spectrum.data());
    int64_t sum = 0;
    for (uint32_t i = m_first_bin; i <= m_last_bin; ++i) sum += m_spectrum[i];
    return static_cast<float>(sum) * m_scale * 9.313226e-6f;
}

}  // namespace com::velmora::audio
