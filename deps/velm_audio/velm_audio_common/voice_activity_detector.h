// The speech detector of the capture gate and the playback gain control: for one 10 ms frame it gives the
// probability (0 to 1) that the frame holds speech. A detector is made for one sample rate; its owner makes a
// new one when the rate changes. The estimate is SpeexDSP's speech probability, whose noise estimate adapts
// over the frames a detector has seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velm_audio/velm_audio_common/deinterleaved_view.h"

struct SpeexPreprocessState_;

namespace com::velmora::audio {

class Voice_Activity_Detector {
public:
    // A rate below 100 Hz makes a detector that answers 0 to everything.
    explicit Voice_Activity_Detector(int32_t sample_rate);
    ~Voice_Activity_Detector();
    Voice_Activity_Detector(const Voice_Activity_Detector&) = delete;
    Voice_Activity_Detector& operator=(const Voice_Activity_Detector&) = delete;

    // `frame`: the channels of one 10 ms frame, floats on the 16-bit scale (about +-32768), rate / 100
    // samples each; the channels are averaged. A frame of any other length, or without channels, gives 0
    // and leaves the estimate alone.
    float analyze(Deinterleaved_View<const float> frame);

    int32_t sample_rate() const { return m_sample_rate; }

private:
    int32_t m_sample_rate;
    size_t m_frame_size;
    SpeexPreprocessState_* m_state = nullptr;
    std::vector<int16_t> m_mono;
};

}  // namespace com::velmora::audio
