/*
 * Translates an Apm_Config into the separate stage switches of the WebRTC library and passes 10 ms
 * frames through it. Construction and ApplyConfig share one routine, apply, which stores the
 * adjusted settings and then sets the stages from them. Each capture frame runs between
 * before_stream and after_stream, which hand the library its per-frame values and carry the analog
 * level on to the next frame; playback frames go straight through. Velm_Apm_Impl holds the module
 * by value, so the pointer from get_module lives exactly as long as its owner.
 */
#include "velm_audio/velm_audio_common/velm_apm.h"

#include <algorithm>
#include <cstring>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace com::velmora::audio {

namespace {

webrtc::StreamConfig stream_config(const Apm_Stream_Config& config)
{
    return webrtc::StreamConfig(config.sample_rate_hz, static_cast<int>(config.num_channels));
}

// The library's options that are not stages of their own. Every call of SetExtraOptions reads all of
// them, so each call passes the whole set: the echo canceller finds the delay itself (the capture side does
// not know the device latency) over the longer filter that this needs, and typing suppression follows the
// configuration.
void apply_extra_options(webrtc::AudioProcessing& module, bool transient_suppression)
{
    // webrtc::Config takes ownership of the option objects given to Set and deletes them with
    // itself, so the bare new expressions need no matching delete.
    webrtc::Config options;
    options.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    options.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(transient_suppression));
    module.SetExtraOptions(options);
}

class Apm_Module final : public I_Apm_Module {
public:
    Apm_Module()
    {
        webrtc::Config options;
        // Given at creation only. apply keeps analog_gain_controller.enabled at false to match,
        // whatever a caller asks for.
        options.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        options.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        m_module.reset(webrtc::AudioProcessing::Create(options));
        // The module must exist by now, since apply dereferences it. Passing true sends the extra
        // options even though the old and the new configuration are both the defaults here and
        // would compare equal.
        apply(m_config, true);
        m_module->Initialize();
    }

    // Returns the settings as apply stored them: a target level of 40 reads back as 31 and the
    // analog gain controller as off. Noise suppression level and gain mode read back as given,
    // because they are clamped only on their way to the library.
    Apm_Config GetConfig() const override { return m_config; }

    void ApplyConfig(const Apm_Config& config) override { apply(config, false); }

    void set_stream_key_pressed(bool key_pressed) override { m_module->set_stream_key_pressed(key_pressed); }

    int32_t ProcessStream(const float* const* source, const Apm_Stream_Config& input, const Apm_Stream_Config& output,
                          float* const* destination) override
    {
        // The stream delay and analog level must be set before the library's call, and the new
        // level can be read only after it; the level is read back even when the call fails.
        before_stream();
        const int32_t result = m_module->ProcessStream(source, stream_config(input), stream_config(output), destination);
        after_stream();
        return result;
    }

    // The library's 16-bit call works in place on an AudioFrame, so the samples are copied into
    // m_frame and out again. Source and destination may therefore be the same array.
    int32_t ProcessStream(const int16_t* source, const Apm_Stream_Config& input, const Apm_Stream_Config& output,
                          int16_t* destination) override
    {
        // Counts all channels: stereo at 48 kHz gives 480 * 2 = 960. A rate below 100 Hz or a
        // channel count of 0 gives 0 and is refused, and the upper bound must hold before the copy
        // because the frame's sample array has a fixed size.
        const size_t samples = input.num_frames() * input.num_channels;
        if (input.sample_rate_hz != output.sample_rate_hz || input.num_channels != output.num_channels ||
            samples == 0 || samples > webrtc::AudioFrame::kMaxDataSizeSamples)
            return webrtc::AudioProcessing::kBadParameterError;
        m_frame.sample_rate_hz_ = input.sample_rate_hz;
        m_frame.num_channels_ = static_cast<int>(input.num_channels);
        m_frame.samples_per_channel_ = input.num_frames();
        std::memcpy(m_frame.data_, source, samples * sizeof(int16_t));
        before_stream();
        const int32_t result = m_module->ProcessStream(&m_frame);
        after_stream();
        // Runs after a failed call as well, so once the format check has passed the destination is
        // written whatever the result.
        std::memcpy(destination, m_frame.data_, samples * sizeof(int16_t));
        return result;
    }

    int32_t ProcessReverseStream(const float* const* source, const Apm_Stream_Config& input,
                                 const Apm_Stream_Config& output, float* const* destination) override
    {
        return m_module->ProcessReverseStream(source, stream_config(input), stream_config(output), destination);
    }

    int32_t Initialize() override { return m_module->Initialize(); }

private:
    // The echo canceller refuses frames whose stream delay was not reported, and the analog gain controller
    // frames without the microphone level; the delay is reported as 0 (the canceller estimates it), the
    // level is the one the controller asked for after the last frame.
    void before_stream()
    {
        // mobile_mode plays no part in this test, so the delay is reported for the full and the
        // mobile canceller alike.
        if (m_config.echo_canceller.enabled) m_module->set_stream_delay_ms(0);
        // The first frame gets the initial 128 and later frames the level read back by
        // after_stream. No device level enters here: the controller sees its own last request as
        // if it had been carried out.
        if (analog_gain()) m_module->gain_control()->set_stream_analog_level(m_analog_level);
    }

    void after_stream()
    {
        if (analog_gain()) m_analog_level = m_module->gain_control()->stream_analog_level();
    }

    bool analog_gain() const
    {
        return m_config.gain_controller1.enabled &&
               m_config.gain_controller1.mode == Apm_Config::Gain_Controller1::kAdaptiveAnalog;
    }

    void apply(const Apm_Config& config, bool all)
    {
        // Copied before m_config is overwritten, because the last step compares the old and new
        // typing suppression switch.
        const Apm_Config old = m_config;
        m_config = config;
        m_config.gain_controller1.analog_gain_controller.enabled = false;
        // The library refuses values outside these ranges, so they are brought inside and stored
        // that way: a compression gain of 100 becomes 90.
        m_config.gain_controller1.target_level_dbfs = std::clamp(config.gain_controller1.target_level_dbfs, 0, 31);
        m_config.gain_controller1.compression_gain_db = std::clamp(config.gain_controller1.compression_gain_db, 0, 90);
        webrtc::AudioProcessing& m = *m_module;

        m.high_pass_filter()->Enable(m_config.high_pass_filter.enabled);

        // The full and the mobile canceller exclude each other: switch one off before the other goes on.
        const bool full = m_config.echo_canceller.enabled && !m_config.echo_canceller.mobile_mode;
        const bool mobile = m_config.echo_canceller.enabled && m_config.echo_canceller.mobile_mode;
        if (!full) m.echo_cancellation()->Enable(false);
        if (!mobile) m.echo_control_mobile()->Enable(false);
        if (full) m.echo_cancellation()->Enable(true);
        if (mobile) m.echo_control_mobile()->Enable(true);

        // The cast relies on the enumerators having the same numbers as the library's, and the
        // clamp turns a stray integer such as 7 into level 3. The gain mode below follows the same
        // pattern with 0 to 2.
        m.noise_suppression()->set_level(
            static_cast<webrtc::NoiseSuppression::Level>(std::clamp<int32_t>(m_config.noise_suppression.level, 0, 3)));
        m.noise_suppression()->Enable(m_config.noise_suppression.enabled);

        webrtc::GainControl& gain = *m.gain_control();
        gain.set_mode(static_cast<webrtc::GainControl::Mode>(std::clamp<int32_t>(m_config.gain_controller1.mode, 0, 2)));
        gain.set_target_level_dbfs(m_config.gain_controller1.target_level_dbfs);
        gain.set_compression_gain_db(m_config.gain_controller1.compression_gain_db);
        gain.enable_limiter(m_config.gain_controller1.enable_limiter);
        // Enabled last, so the stage comes on with its mode, target, compression and limiter
        // already in place.
        gain.Enable(m_config.gain_controller1.enabled);

        // Sent only when the typing switch changes or at construction, so other configuration
        // changes leave the extra options untouched.
        if (all || old.transient_suppression.enabled != m_config.transient_suppression.enabled)
            apply_extra_options(m, m_config.transient_suppression.enabled);
    }

    std::unique_ptr<webrtc::AudioProcessing> m_module;
    Apm_Config m_config;
    // Scratch for the 16-bit path. An AudioFrame holds its sample array inline, so a member spares
    // each call a large stack object.
    webrtc::AudioFrame m_frame;
    int m_analog_level = 128;
};

class Velm_Apm_Impl final : public I_Velm_Apm {
public:
    I_Apm_Module* get_module() override { return &m_module; }

private:
    Apm_Module m_module;
};

}  // namespace

std::unique_ptr<I_Velm_Apm> create_apm()
{
    return std::make_unique<Velm_Apm_Impl>();
}

std::shared_ptr<I_Velm_Apm> create_apm_shared()
{
    return std::make_shared<Velm_Apm_Impl>();
}

}  // namespace com::velmora::audio
