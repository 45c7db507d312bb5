// The capture path of one connection while it owns a capture device: cuts the device's blocks into 10 ms
// chunks, lets the host see and edit each chunk at 48 kHz, and hands every chunk with the connection's
// transmit state to the connection's capture preprocessor. When the device also delivers the playback signal
// and echo cancelling is on, that signal is cut into 10 ms chunks too and fed to the echo canceller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "velm_audio/velm_audio/private/captured_block.h"
#include "velm_audio/velm_audio/private/preprocess_speex.h"
#include "velm_audio/velm_audio_common/audio_buffer.h"
#include "velm_audio/velm_audio_common/capture_chunk_buffer.h"
#include "velm_audio/velm_audio_common/sample_rate_converter.h"
#include "velm_audio/velm_audio_common/throttled_log.h"

namespace com::velmora::audio {

// The host's look at each captured chunk: (connection id, interleaved samples at 48 kHz it may change, frames
// (480), channels, flags set to 0). Setting bit 0 of the flags keeps the chunk from being sent.
using Captured_Voice_Callback = std::function<void(uint64_t, int16_t*, int32_t, int32_t, int32_t*)>;

class Capture_Base {
public:
    virtual ~Capture_Base() = default;
    // One block of the capture's device, in order of arrival; capture thread.
    virtual void process_block(Captured_Block& block) = 0;
};

class Capture final : public Capture_Base {
public:
    // The resampler, preprocessor and connection are the registration's and outlive the capture. `error`
    // becomes 0, or ERROR_sound_internal_capture (logged) when `channels` is not 1 or 2; the capture then
    // exists but must be destroyed.
    Capture(Captured_Voice_Callback callback, Sample_Rate_Converter<short>* resampler, PreProcessSpeex* preprocessor,
            I_Connection_Audio* connection, int32_t rate, int32_t channels, int32_t& error);
    // Ends a transmission in progress through the preprocessor.
    ~Capture() override;

    void process_block(Captured_Block& block) override;

    int32_t loopback_rate() const { return m_loopback_rate; }
    uint16_t loopback_channels() const { return m_loopback_channels; }
    bool has_loopback_buffer() const { return m_loopback_chunks != nullptr; }

private:
    void on_chunk(int16_t* samples, size_t count);
    void on_loopback_chunk(int16_t* samples, size_t count);
    uint64_t connection_id() const;

    I_Connection_Audio* m_connection;
    Captured_Voice_Callback m_callback;
    int32_t m_rate;
    int32_t m_channels;
    std::recursive_mutex m_lock;
    std::unique_ptr<Capture_Chunk_Buffer> m_chunks;
    std::unique_ptr<Capture_Chunk_Buffer> m_loopback_chunks;
    std::unique_ptr<Audio_Buffer> m_work;
    std::unique_ptr<Audio_Buffer> m_loopback;
    Sample_Rate_Converter<short>* m_resampler;
    PreProcessSpeex* m_preprocessor;
    uint16_t m_loopback_channels = 0;
    int32_t m_loopback_rate = 0;
    std::unique_ptr<Throttled_Log> m_limiter;
    std::vector<int16_t> m_host_samples;
};

}  // namespace com::velmora::audio
