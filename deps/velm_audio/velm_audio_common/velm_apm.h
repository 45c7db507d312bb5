// The audio processing module of the voice pipeline (echo cancelling, noise suppression, typing suppression,
// digital gain control), behind a small interface of ours: the configuration fields and calls the capture
// preprocessor and the playback side use, mapped onto the packaged WebRTC audio processing library (0.3),
// which predates a configuration record of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace com::velmora::audio {

// The module's settings. The defaults are the library's: every stage off, gain control adaptive analog
// with a 3 dBFS target, 9 dB compression and the limiter on.
struct Apm_Config {
    struct Pipeline {
        // Kept for callers that set it; the library picks its internal rate from the stream rates (48 kHz at
        // most).
        int32_t maximum_internal_processing_rate = 48000;
    } pipeline;
    struct High_Pass_Filter {
        bool enabled = false;
    } high_pass_filter;
    struct Echo_Canceller {
        bool enabled = false;
        bool mobile_mode = false;  // the low-complexity canceller instead of the full one
    } echo_canceller;
    struct Noise_Suppression {
        enum Level : int32_t { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
        bool enabled = false;
        Level level = kModerate;
    } noise_suppression;
    struct Gain_Controller1 {
        enum Mode : int32_t { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
        bool enabled = false;
        Mode mode = kAdaptiveAnalog;
        int32_t target_level_dbfs = 3;    // 0..31
        int32_t compression_gain_db = 9;  // 0..90
        bool enable_limiter = true;
        struct Analog_Gain_Controller {
            // Fixed when the module is built: this module runs without the analog level manager.
            bool enabled = false;
        } analog_gain_controller;
    } gain_controller1;
    struct Transient_Suppression {
        bool enabled = false;  // typing (transient) suppression
    } transient_suppression;
};

// One stream's format for a 10 ms call: the sample rate and channel count; a call carries rate / 100 frames
// per channel.
struct Apm_Stream_Config {
    int32_t sample_rate_hz = 0;
    size_t num_channels = 0;
    size_t num_frames() const { return sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz) / 100 : 0; }
};

// The module. Results are the library's codes: 0 success, negative errors (-11: a stream parameter was not
// set, -6: a bad parameter, ...). Not thread-safe: one owner calls it.
class I_Apm_Module {
public:
    virtual ~I_Apm_Module() = default;

    virtual Apm_Config GetConfig() const = 0;
    // Switches the stages to `config`; unchanged stages keep their state.
    virtual void ApplyConfig(const Apm_Config& config) = 0;
    // A key was pressed during the next frame (typing suppression).
    virtual void set_stream_key_pressed(bool key_pressed) = 0;
    // One 10 ms frame of the near-end (capture) stream: `input.num_frames()` floats in [-1, 1] per channel
    // from `source`, `output.num_frames()` per channel into `destination` (which may be `source`); the
    // module converts rate and channels. With echo cancelling on, the stream delay is reported for every
    // frame (the canceller finds the actual delay itself).
    virtual int32_t ProcessStream(const float* const* source, const Apm_Stream_Config& input,
                                  const Apm_Stream_Config& output, float* const* destination) = 0;
    // The same for interleaved 16-bit samples; input and output formats must be equal (else -6).
    virtual int32_t ProcessStream(const int16_t* source, const Apm_Stream_Config& input,
                                  const Apm_Stream_Config& output, int16_t* destination) = 0;
    // One 10 ms frame of the far-end (playback) stream that the echo canceller removes from the near end.
    virtual int32_t ProcessReverseStream(const float* const* source, const Apm_Stream_Config& input,
                                         const Apm_Stream_Config& output, float* const* destination) = 0;
    // Resets the processing state; the configuration stays.
    virtual int32_t Initialize() = 0;
};

// The owner of one module.
class I_Velm_Apm {
public:
    virtual ~I_Velm_Apm() = default;
    // The module (owned by this object).
    virtual I_Apm_Module* get_module() = 0;
};

// A module with the library's defaults, initialised: owned by the caller alone (the capture preprocessor's)
// or shared (the playback side's, one per sender).
std::unique_ptr<I_Velm_Apm> create_apm();
std::shared_ptr<I_Velm_Apm> create_apm_shared();

}  // namespace com::velmora::audio
