// Per-sender stages of received voice on the playback side, and the playback gain control among them: it
// evens out the loudness of the voices a user hears with a SpeexDSP preprocessor in automatic-gain-control
// mode, whose gain may rise faster while the speech detector is sure the chunk is speech and not at all while
// it is not, and applies that gain to each 10 ms chunk in place. The gain is a slow loudness figure and the
// detector works on speech-band energy, so for chunks above 16 kHz both look at a low-passed copy decimated to
// about 8 kHz (most of the cost of this stage is their spectral analysis); only the gain touches the chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velm_audio/velm_audio/private/analysis_decimator.h"
#include "velm_audio/velm_audio/private/speex_preprocess_control.h"
#include "velm_audio/velm_audio_common/voice_activity_detector.h"

namespace com::velmora::audio::playback {

class I_Playback_Client_Dsp {
public:
    virtual ~I_Playback_Client_Dsp() = default;
    // One 10 ms chunk of `count` interleaved samples (rate / 100 x channels), changed in place.
    virtual void process_samples(uint64_t count, int16_t* samples, int32_t channels, int32_t sample_rate) = 0;
    virtual int32_t dsp_query() = 0;
};

class Agc final : public I_Playback_Client_Dsp {
public:
    Agc();

    // Measures the chunk on its loudest channel and multiplies every sample by the preprocessor's gain
    // (saturating). Channels or rate 0 leave the chunk alone; a gain the library cannot report leaves it
    // unchanged too. The speech detector and the preprocessor follow the analysis rate (the chunk's rate
    // divided by Analysis_Decimator::factor_for).
    void process_samples(uint64_t count, int16_t* samples, int32_t channels, int32_t sample_rate) override;
    // Answers 0.
    int32_t dsp_query() override { return 0; }

    // The AGC increment the last chunk set (3, 1 or 0), for inspection.
    int32_t last_increment() const { return m_last_increment; }
    // The gain in dB the last chunk received (0 when none was applied), for inspection.
    int32_t last_gain_db() const { return m_last_gain_db; }
    const Speex_Preprocess_State& state() const { return m_state; }
    int32_t detector_rate() const { return m_detector ? m_detector->sample_rate() : 0; }

    // The increment for a speech probability: 3 above 0.9, 1 above 0.5, else 0.
    static int32_t increment_for(float probability);
    // Multiplies each sample by 10^(gain_db / 20), saturating to 16 bits and rounding half up.
    static void apply_gain(int16_t* samples, uint64_t count, int32_t gain_db);

private:
    Speex_Preprocess_State m_state;
    std::vector<int16_t> m_mono;        // the loudest channel, decimated, for the preprocessor
    std::vector<float> m_detector_in;   // the channels' mean, decimated, for the detector
    std::vector<float> m_analysis;      // one decimated channel before rounding
    std::vector<int16_t> m_channel_mean;
    Analysis_Decimator m_loudest_decimator;
    Analysis_Decimator m_mean_decimator;
    std::unique_ptr<Voice_Activity_Detector> m_detector;
    int32_t m_last_increment = 0;
    int32_t m_last_gain_db = 0;
};

}  // namespace com::velmora::audio::playback
