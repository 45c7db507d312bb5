// One sound device of a mode as the sound device manager keeps it: id, name, which directions it serves and
// which stream of it is open, and the buffers that adapt an open stream to the pipeline's 48 kHz 16-bit audio
// (playback: pulled from the pipeline, resampled to the device rate and converted to its depth; capture:
// converted to 16 bits, reduced to at most two channels and queued with its echo reference frames).
//
// The manager changes an entry under its lock; the two data paths run without it on shared-pointer copies of
// the states (getPlaybackStates / getCaptureStates), so a close during a data call only drops the manager's
// references. A Playback_State is used by one stream's data callbacks, which never overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/channel_converter.h"
#include "velm_audio/velm_audio/private/sound_backend_plugin.h"
#include "velm_audio/velm_audio/private/sound_buffer_converter.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velm_audio/velm_audio_common/throttled_log.h"

struct SpeexResamplerState_;

namespace com::velmora::audio {

class I_Capture_Devices;
class I_Playback_Devices;

enum Play_Or_Cap : int32_t { MODE_PLAYBACK = 0, MODE_CAPTURE = 1 };

// The format of one open stream; immutable once made.
struct ModeInfoInstance {
    int32_t m_open_id = 0;
    int32_t m_sample_rate = 0;
    int32_t m_channels = 0;  // bits set in m_channel_mask
    int32_t m_bit_depth = 0;
    uint32_t m_channel_mask = 0;
};

// Buffers of an open playback stream, sized at the open and reused for every request.
struct Playback_State {
    static constexpr int32_t kInputFrames = 2048;
    explicit Playback_State(uint32_t channel_mask);
    ~Playback_State();
    Playback_State(const Playback_State&) = delete;
    Playback_State& operator=(const Playback_State&) = delete;

    std::vector<int16_t> input;       // 48 kHz frames not yet consumed by the resampler
    int32_t input_fill = 0;           // frames held in `input`
    std::vector<int16_t> conversion;  // 16-bit frames before the depth conversion (48 kHz devices)
    std::vector<int16_t> resampled;   // resampled 16-bit frames before the depth conversion
    int32_t resample_capacity = 0;    // frames of `resampled`
    SpeexResamplerState_* resampler = nullptr;
    std::unique_ptr<SoundBufferConverter> converter;  // 16 bits to the device depth
    SpeakerChannelInfo layout;
    // Frames of "no data" bridged with silence since the last real data; starts above the bridge limit, so a
    // new stream stays silent until the pipeline has delivered once.
    int32_t silence_frames = 480;
    // Input consumed and output produced by the resampler, for the input a request needs.
    int64_t total_in = 0;
    int64_t total_out = 0;
    Throttled_Log errors{1000};
};

struct Capture_State {
    std::unique_ptr<SoundBufferConverter> converter;  // device depth to 16 bits
    std::unique_ptr<Channel_Converter> to_stereo;     // devices with more than two channels
    std::vector<int16_t> scratch;
};

struct Echo_State {
    int32_t echo_stream_id = 0;
    int32_t sample_rate = 0;
    int32_t channels = 0;
    std::unique_ptr<SoundBufferConverter> converter;  // echo depth to 16 bits
};

struct Playback_States {
    std::shared_ptr<const ModeInfoInstance> instance;
    std::shared_ptr<Playback_State> state;
};

struct Capture_States {
    std::shared_ptr<const ModeInfoInstance> instance;
    std::shared_ptr<Capture_State> state;
    std::shared_ptr<Echo_State> echo;
};

class SoundDeviceManagerInfo {
public:
    struct Direction {
        bool m_open = false;
        bool m_is_default = false;
        bool m_supported = false;
        std::shared_ptr<const ModeInfoInstance> m_instance;
    };

    // A device a backend listed (or its default / an unlisted id): one direction supported, nothing open.
    SoundDeviceManagerInfo(std::string id, std::string name, Play_Or_Cap direction, bool is_default,
                           bool is_default_entry);
    // A custom device: open in both directions from now on with 16-bit streams; a direction is supported when
    // its rate is not 0.
    SoundDeviceManagerInfo(std::string id, std::string name, int32_t open_id, int32_t capture_rate,
                           uint32_t capture_mask, int32_t playback_rate, uint32_t playback_mask);

    // Adds the direction to an entry that so far served only the other one.
    void addDirection(Play_Or_Cap direction, bool is_default);
    // Records an opened stream and builds its buffers (replacing any earlier ones). Playback buffers that
    // cannot be made clear the direction's m_supported.
    void setModeInfo(Play_Or_Cap direction, int32_t open_id, int32_t sample_rate, uint32_t channel_mask,
                     int32_t bit_depth);
    // Forgets the direction's stream; capture also drops the echo state.
    void clearModeInfo(Play_Or_Cap direction);
    void setEchoState(std::shared_ptr<Echo_State> echo) { m_echo = std::move(echo); }
    // The echo state of an association; null when its depth is not one the converters know.
    static std::shared_ptr<Echo_State> initEchoState(int32_t channels, int32_t sample_rate, int32_t bit_depth,
                                                     int32_t echo_stream_id);

    const std::string& id() const { return m_id; }
    const std::string& getDeviceName() const { return m_name; }
    int32_t getSampleRate(Play_Or_Cap d) const { return m_info[d].m_instance ? m_info[d].m_instance->m_sample_rate : 0; }
    int32_t getChannels(Play_Or_Cap d) const { return m_info[d].m_instance ? m_info[d].m_instance->m_channels : 0; }
    bool isSupported(Play_Or_Cap d) const { return m_info[d].m_supported; }
    bool isDefault(Play_Or_Cap d) const { return m_info[d].m_is_default; }
    void setDefault(Play_Or_Cap d, bool value) { m_info[d].m_is_default = value; }
    bool isOpen(Play_Or_Cap d) const { return m_info[d].m_open; }
    bool isCustom() const { return m_is_custom; }
    bool isDefaultEntry() const { return m_is_default_entry; }
    int32_t getOpenId(Play_Or_Cap d) const;
    int32_t getCustomOpenId() const;
    bool hasEchoState() const { return m_echo != nullptr; }

    Playback_States getPlaybackStates() const { return {m_info[MODE_PLAYBACK].m_instance, m_playback}; }
    Capture_States getCaptureStates() const { return {m_info[MODE_CAPTURE].m_instance, m_capture, m_echo}; }

    // Fills the backend's playback buffer. 0; 2307 for a stale stream id or a stream without buffers; 2327
    // when the pipeline had nothing (after the silence bridge) or the resampler failed; the pipeline's error.
    static uint32_t acquirePlaybackData(I_Playback_Devices& pipeline, const std::string& mode_id,
                                        const std::string& device_id, BackendAudioBuffer& buffer,
                                        const Playback_States& states);
    // Hands one captured period (with its echo frames when they belong to the current association) to the
    // capture pipeline. 0; 2318 for a stale stream id or a stream without buffers.
    static uint32_t deliverCaptureData(I_Capture_Devices& pipeline, const std::string& mode_id,
                                       const std::string& device_id, const BackendAudioBuffer& capture,
                                       const BackendAudioBuffer* echo, const Capture_States& states);

private:
    static std::shared_ptr<Playback_State> initPlaybackBuffers(const ModeInfoInstance& instance);
    static std::shared_ptr<Capture_State> initCaptureBuffers(const ModeInfoInstance& instance);

    std::string m_id;
    std::string m_name;
    Direction m_info[2];
    bool m_is_custom = false;
    bool m_is_default_entry = false;
    int32_t m_custom_open_id = 0;
    std::shared_ptr<Playback_State> m_playback;
    std::shared_ptr<Capture_State> m_capture;
    std::shared_ptr<Echo_State> m_echo;
};

}  // namespace com::velmora::audio
