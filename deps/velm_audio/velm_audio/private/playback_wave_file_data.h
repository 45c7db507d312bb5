// The two kinds of sound a connection plays besides voice, each through its own mixer of the connection's
// tree: media streams, which the host feeds with 48 kHz stereo float samples (resampled to the mixer's rate
// when that differs, held in an 80 ms ring), and wave sounds, which a WaveReader reads from a file in the
// background (resampled to the mixer's rate, held in a byte ring) and which play once or looping, optionally
// placed in 3-D. The connection's playback data creates and owns both.
//
// Locks: the connection's playback mutex guards the rings against the device thread's fills; a wave sound's
// own lock guards its read bookkeeping (one read outstanding at most). The playback mutex comes first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <speex/speex_resampler.h>

#include "velm_audio/velm_audio/private/channel_converter.h"
#include "velm_audio/velm_audio/private/generic_ringbuffer.h"
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"
#include "velm_audio/velm_audio/private/wave_reader.h"

namespace com::velmora::audio::playback {

class Server_Connection_Data;

// The host's distance gain for a wave sound or media stream: (connection id, wave handle or media id,
// distance, gain to change). May be null.
using Sound_Rolloff_Hook = void (*)(uint64_t, uint64_t, float, float*);

class Playback_Media_Data {
public:
    // Stereo floats the ring holds: 80 ms at 48 kHz.
    static constexpr int32_t kRingSamples = 7680;
    static constexpr int32_t kRingFrames = kRingSamples / 2;

    // Attaches a playing channel to the owner's media mixer (it plays silence until samples arrive).
    Playback_Media_Data(Server_Connection_Data* owner, uint16_t media_id, Sound_Rolloff_Hook rolloff);
    ~Playback_Media_Data();
    Playback_Media_Data(const Playback_Media_Data&) = delete;
    Playback_Media_Data& operator=(const Playback_Media_Data&) = delete;

    // `count` interleaved stereo floats at 48 kHz (a trailing half frame is dropped). More than the ring
    // holds keeps the newest samples and logs the loss. Host thread; allocates nothing.
    void push_audio(uint64_t count, const float* samples);
    // The channel's fill (device thread, under the playback mutex): what the ring holds, silence after it.
    void fill_channel(int16_t* output, int32_t frames, int32_t output_channels, uint32_t* fill_mask,
                      const SpeakerChannelInfo& layout);
    void set_paused(bool paused);

    Sound_Channel_Content& channel() { return *m_channel; }
    // Samples waiting in the ring (takes the playback mutex).
    uint64_t available();

private:
    Server_Connection_Data* m_owner;
    std::unique_ptr<Sound_Channel_Content> m_channel;
    std::vector<float> m_resample_scratch;
    uint64_t m_write_position = 0;
    uint64_t m_read_position = 0;
    uint64_t m_available = 0;
    std::vector<float> m_ring;
    std::vector<float> m_fill_scratch;
    std::vector<int16_t> m_output_scratch;
    SpeexResamplerState* m_resampler = nullptr;
    std::unique_ptr<Channel_Converter> m_converter;
    int32_t m_mono_destination;
};

// A wave file played on a connection. Shared: the reader's answers hold the sound while they run, so an
// answer arriving while the sound is closed finds it whole. The owner closes a sound (`retire`, under the
// playback mutex) and then lets go of its reader (`release_reader`, with no lock held) before dropping it;
// from `retire` on the sound never touches its owner again.
class Wave_Play_Data : public std::enable_shared_from_this<Wave_Play_Data> {
public:
    // The distance gain of the placed sound: (gain to change, distance).
    using Rolloff = Sound_Channel_3D::Attenuation_Callback;

    // Opens the file for background reading; nothing is read before `start`.
    Wave_Play_Data(const std::string& path, Server_Connection_Data* owner, uint64_t handle, Rolloff rolloff,
                   bool looping);
    ~Wave_Play_Data();
    Wave_Play_Data(const Wave_Play_Data&) = delete;
    Wave_Play_Data& operator=(const Wave_Play_Data&) = delete;

    // Asks for the header: 0, or ERROR_sound_open_wave when the file is not open or cannot be read.
    int32_t start();
    // Reads the next second when the ring has room (playback thread, each cycle).
    void continue_reading();
    void set_paused(bool paused);
    void set_position(const Vector_3D& position);

    // Under the playback mutex: takes the channel out of the wave mixer and stops all further reading.
    void retire();
    // With no lock held that the reader's answers take: destroys the reader, cancelling a read in flight or
    // waiting for an answer that is running.
    void release_reader();

    bool finished() const { return m_finished.load(); }
    bool looping() const { return m_looping; }
    bool has_channel();
    // Bytes waiting in the ring, and its capacity (0 before the header arrived); under the playback mutex.
    int32_t buffered_bytes();
    int32_t ring_capacity();
    bool ring_frozen();

private:
    void initCallback(int32_t error);
    void schedule_read_data();
    void buffer_read_callback(int32_t error, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t frames, bool first);
    // Under the playback mutex, unless retired: builds and attaches the channel.
    void attach_channel();
    void store_resampled(const int16_t* input, uint32_t frames);
    void fill_channel(int16_t* output, int32_t frames, int32_t output_channels, uint32_t* fill_mask,
                      const SpeakerChannelInfo& layout);
    void mark_finished() { m_finished.store(true); }

    std::recursive_mutex m_lock;
    Server_Connection_Data* m_owner;
    uint64_t m_handle;
    std::unique_ptr<Sound_Channel_Content> m_channel;
    std::unique_ptr<GenericRingBuffer> m_ring;
    std::unique_ptr<WaveReader> m_reader;
    SpeexResamplerState* m_resampler = nullptr;
    uint32_t m_read_position = 0;
    Vector_3D m_position{};
    bool m_paused = false;
    bool m_looping;
    bool m_held_whole = false;  // a short sound, read whole by the first read
    bool m_retired = false;  // under the playback mutex and the sound's lock
    std::atomic<bool> m_is_reading{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_end_reached{false};
    Rolloff m_rolloff;
    std::unique_ptr<Channel_Converter> m_converter;
    int32_t m_mono_destination;
    // The file, copied from the reader when its header has been parsed.
    int32_t m_channels = 0;
    uint32_t m_frame_count = 0;
    int32_t m_sample_rate = 0;
    uint32_t m_channel_mask = 0;
    int32_t m_mixer_rate;
};

}  // namespace com::velmora::audio::playback
