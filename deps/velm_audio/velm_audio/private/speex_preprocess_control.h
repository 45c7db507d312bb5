// The SpeexDSP preprocessor states of the audio pipeline: the band meter of the capture preprocessor (the
// power of a frame's speech band, 300 to 2000 Hz) and the state of the playback gain control. Both hold a
// state made for one frame size and rate and make a new one when frames arrive with another size or rate;
// every request on a state is checked and a failure is logged ("error during <request> state:<address>
// result:<value>", error level, channel "PreProcessor") without stopping the rest.
#pragma once

#include <cstdint>
#include <vector>

#include "velm_audio/velm_audio_common/audio_buffer.h"

struct SpeexPreprocessState_;

namespace com::velmora::audio {

// The values a reconfiguration applies after making or remaking a state.
struct Speex_Fixed_Values {
    int32_t denoise;
    int32_t agc;
    float agc_level;
    int32_t agc_increment;
    int32_t agc_decrement;
};

inline constexpr Speex_Fixed_Values kBandMeterValues{0, 0, 16000.0f, 0, 0};
inline constexpr Speex_Fixed_Values kPlaybackAgcValues{0, 1, 16000.0f, 1, -40};

// One preprocessor state and what it was made for.
class Speex_Preprocess_State {
public:
    Speex_Preprocess_State() = default;
    ~Speex_Preprocess_State();
    Speex_Preprocess_State(const Speex_Preprocess_State&) = delete;
    Speex_Preprocess_State& operator=(const Speex_Preprocess_State&) = delete;

    // Makes the state fit (frame size, rate): nothing when it does already. Otherwise a new state replaces
    // the old one, the old state's nine settings (denoise, dereverberation with level and decay, AGC with
    // level, increment, decrement and maximum gain) are written into it, and then `fixed`. The library keeps
    // its running estimates out of reach, so they start afresh. True when the state was made anew; a size or
    // rate of 0 or less makes no state and answers false.
    bool reconfigure(int32_t frame_size, int32_t sample_rate, const Speex_Fixed_Values& fixed);

    // A checked request: the request's result; failures are logged.
    int ctl(int request, const char* name, void* value);

    SpeexPreprocessState_* get() const { return m_state; }
    int32_t frame_size() const { return m_frame_size; }
    int32_t sample_rate() const { return m_sample_rate; }

private:
    SpeexPreprocessState_* m_state = nullptr;
    int32_t m_frame_size = 0;
    int32_t m_sample_rate = 0;
};

// The capture preprocessor's level meter.
class Speex_Band_Meter {
public:
    // The band power of one frame (all its channels averaged), linear: the mean power-spectrum value over
    // the bins of 300 to 2000 Hz, scaled by 625 / 2^26. Silence gives 0. A frame without frames or channels,
    // or a rate of 0 or less, gives 0 and makes no state.
    float measure(const Audio_Buffer& frame, int32_t sample_rate);
    // The same for one channel of `frames` samples.
    float measure_mono(const int16_t* samples, size_t frames, int32_t sample_rate);
    // The frame's channels averaged as measure takes them (valid until the next call on this meter).
    const std::vector<int16_t>& channel_mean(const Audio_Buffer& frame);

    uint32_t first_bin() const { return m_first_bin; }
    uint32_t last_bin() const { return m_last_bin; }
    const Speex_Preprocess_State& state() const { return m_state; }

private:
    void reconfigure(int32_t frame_size, int32_t sample_rate);

    Speex_Preprocess_State m_state;
    uint32_t m_first_bin = 0;
    uint32_t m_last_bin = 0;
    std::vector<int32_t> m_spectrum;
    float m_scale = 0.0f;
    std::vector<int16_t> m_samples;
    std::vector<int16_t> m_mono;
};

}  // namespace com::velmora::audio
