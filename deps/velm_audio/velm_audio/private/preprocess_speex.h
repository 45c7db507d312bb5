// The capture preprocessor of one connection: for every 10 ms frame of captured voice it runs the audio
// processing module (echo cancelling, noise suppression, gain control, typing suppression), measures the
// speech band's level, decides whether the user speaks (the voice activation gate), lets the host see and edit
// the frame, and feeds the connection's encoder, whose 20 ms packets go to the connection. It owns the
// connection's talk state and the preprocessor settings that the library reads and writes by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velm_audio/velm_audio/private/analysis_decimator.h"
#include "velm_audio/velm_audio/private/channel_converter.h"
#include "velm_audio/velm_audio/private/speex_preprocess_control.h"
#include "velm_audio/velm_audio_common/audio_buffer.h"
#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velm_audio/velm_audio_common/sample_rate_converter.h"
#include "velm_audio/velm_audio_common/velm_apm.h"
#include "velm_audio/velm_audio_common/voice_activity_detector.h"

namespace com::velmora::audio {

class Encode_Base;

enum class Talk_State : int32_t {
    silent = 0,        // no voice is sent
    transmitting = 1,  // voice is sent
    suppressed = 2,    // voice would be sent but for the input mute
};

// The host's look at each preprocessed frame: (connection id, interleaved samples it may change, frames,
// channels, flags). On entry bit 1 (value 2) of the flags says the frame will be sent; on return, while the
// connection lets voice out, that bit decides.
using Preprocessed_Voice_Callback = std::function<void(uint64_t, int16_t*, int32_t, int32_t, int32_t*)>;

class PreProcessBase : public I_PreProcessor {
public:
    PreProcessBase(I_Connection_Audio* connection, uint64_t sample_rate) : m_connection(connection), m_sample_rate(sample_rate) {}
    ~PreProcessBase() override = default;

    // An information value by key; 0, or ERROR_sound_internal_preprocessor for an unknown key.
    virtual uint32_t get_info_value(std::string_view key, float& value) = 0;
    // A setting by key, as text; 0 or ERROR_sound_internal_preprocessor.
    virtual uint32_t get_config_value(std::string_view key, std::string& value) = 0;
    // Changes a setting: 0; ERROR_sound_internal_preprocessor for an unknown key or a value that is not a
    // number of the setting's kind; ERROR_parameter_invalid for a number out of range. A failed set changes
    // nothing.
    virtual uint32_t set_config_value(std::string_view key, std::string_view value) = 0;
    // Installs a new encoder (after a codec change); frames waiting for the old one are dropped.
    virtual void set_encoder(uint32_t sample_rate, Encode_Base* encoder) = 0;
    virtual bool is_echo_canceling() = 0;
    // The encoder's channel count; 1 without an encoder.
    virtual int32_t get_encoder_channels() = 0;
    // One 10 ms frame (none: a gap) at `rate`, with the connection's transmit state for it. Returns the
    // gate's decision for the frame. Capture thread.
    virtual bool process(Audio_Buffer* frame, int32_t rate, bool may_send, bool restart, bool muted_only,
                         int32_t local_test_mode) = 0;

    // A key was pressed; the next frame's typing suppression learns it. Any thread.
    void notify_key_pressed() { m_key_pressed = true; }
    Talk_State get_talk_state() const { return m_talk_state.load(); }

    // The connection's view of the same operations.
    uint32_t getInfoValue(const std::string& ident, float& value) final { return get_info_value(ident, value); }
    uint32_t getConfigValue(const std::string& ident, std::string& value) final { return get_config_value(ident, value); }
    uint32_t setConfigValue(const std::string& ident, const std::string& value) final
    {
        return set_config_value(ident, value);
    }
    bool isEchoCancelling() final { return is_echo_canceling(); }
    void notifyKeyPressed() final { notify_key_pressed(); }

protected:
    std::recursive_mutex m_lock;  // guards the processing state of the derived class
    I_Connection_Audio* m_connection;
    uint64_t m_sample_rate;  // 0: inactive
    std::atomic<Talk_State> m_talk_state{Talk_State::silent};
    std::atomic<bool> m_key_pressed{false};
};

class PreProcessSpeex final : public PreProcessBase {
public:
    // `encoder` and `connection` are not owned and must outlive the preprocessor; `sample_rate` is the
    // smaller of the encoder's rate and 48000, `channels` the capture's channel count.
    PreProcessSpeex(Encode_Base* encoder, I_Connection_Audio* connection, Preprocessed_Voice_Callback hook,
                    uint32_t sample_rate, int32_t channels);
    // Encodes the frames still waiting (without sending them).
    ~PreProcessSpeex() override;

    uint32_t get_info_value(std::string_view key, float& value) override;
    uint32_t get_config_value(std::string_view key, std::string& value) override;
    uint32_t set_config_value(std::string_view key, std::string_view value) override;
    void set_encoder(uint32_t sample_rate, Encode_Base* encoder) override;
    bool is_echo_canceling() override { return m_echo_canceling; }
    int32_t get_encoder_channels() override;
    bool process(Audio_Buffer* frame, int32_t rate, bool may_send, bool restart, bool muted_only,
                 int32_t local_test_mode) override;

    // The far end's 10 ms frame (the playback signal the echo canceller removes from the capture) at `rate`;
    // the module's result (0 success). A frame that is not rate / 100 frames long, or at a rate the module
    // does not take (below 8 kHz, above 192 kHz), is refused (-8).
    int32_t module_process_render(Audio_Buffer& frame, int32_t rate);

    // For inspection.
    I_Apm_Module& module() { return *m_module->get_module(); }
    const Speex_Band_Meter& band_meter() const { return m_band_meter; }
    int32_t detector_rate() const { return m_detector_rate; }
    size_t pre_roll_size() const { return m_pre_roll.size(); }
    bool has_stereo_converter() const { return m_stereo_converter != nullptr; }

private:
    // Sets the module's five setting-driven fields when one of them differs from the settings.
    void update_module_config();
    // The module step: the frame comes back as 480 frames at 48 kHz (mono for a mono encoder). True when the
    // speech probability reached the likelihood setting or the detector was not needed.
    bool module_process(Audio_Buffer& frame, int32_t rate, bool vad, int32_t vad_mode);
    // The band level of the module's output (48 kHz): the meter measures the channels' mean decimated to the
    // lowest rate that keeps its band, where its spectrum costs a fraction and reads the same.
    float measure_band_level(const Audio_Buffer& frame);
    void encode_and_send(Audio_Buffer& frame, bool send);
    void flush_pending(size_t keep);
    void ensure_stereo_converter(int64_t channels);
    void set_talk_state(Talk_State state);
    uint64_t connection_id() const;

    std::atomic<uint8_t> m_extra_buffers{2};
    std::atomic<bool> m_extra_slot{true};
    std::deque<std::unique_ptr<Audio_Buffer>> m_pre_roll;
    Encode_Base* m_encoder;
    std::unique_ptr<Sample_Rate_Converter<short>> m_resampler;
    std::vector<int16_t> m_encoder_input;
    bool m_send_pending = false;
    Preprocessed_Voice_Callback m_hook;
    int64_t m_capture_channels;
    std::unique_ptr<Channel_Converter> m_stereo_converter;
    std::vector<int16_t> m_stereo_scratch;

    std::atomic<bool> m_echo_canceling{false};
    std::atomic<bool> m_agc{false};
    std::atomic<bool> m_vad{false};
    std::atomic<int32_t> m_vad_mode{0};
    std::atomic<float> m_vad_level;
    std::atomic<float> m_vad_likelihood{0.5f};
    std::atomic<bool> m_denoise{true};
    std::atomic<bool> m_typing_suppression{false};
    std::atomic<int32_t> m_denoiser_level{1};

    uint32_t m_start_count = 0;
    uint64_t m_silence_count = 64;
    std::unique_ptr<I_Velm_Apm> m_module;
    int32_t m_detector_rate;
    std::unique_ptr<Voice_Activity_Detector> m_detector;
    Speex_Band_Meter m_band_meter;
    std::atomic<float> m_last_level{0.0f};

    // Scratch of the per-frame work, kept between frames.
    std::vector<float> m_planar;
    std::vector<float> m_detector_input;
    Analysis_Decimator m_detector_decimator;
    std::vector<float> m_detector_analysis;  // the decimated copy the detector hears
    Analysis_Decimator m_meter_decimator;
    std::vector<float> m_meter_analysis;
    std::vector<int16_t> m_meter_mono;  // the decimated copy the meter measures
    std::vector<float> m_module_output;
    std::vector<int16_t> m_frame_samples;
    std::vector<int16_t> m_chunk_samples;
};

// Decibels of a linear band level: 10 log10(level / 0.0095); a level of 0 or below gives the lowest float.
float level_to_decibel(float level);
// The linear band level of a decibel value.
float decibel_to_level(float decibels);

}  // namespace com::velmora::audio
