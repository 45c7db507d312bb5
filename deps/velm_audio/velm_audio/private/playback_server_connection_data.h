// What one server connection plays: its mixer tree (normal senders and priority speakers under a voice mixer,
// beside the wave and media mixers, all under the connection's top mixer), its talking senders, the per-client
// gain objects, its playback settings by ident, and its 3-D listener. The playback device keeps one per
// registered connection; the connection's sound device thread mixes it, the playback thread collects finished
// senders from it.
//
// The playback mutex (recursive) guards the senders, the wave sounds, the mixers and the listener; the sound
// device thread holds it for a whole mix and the senders' fills release it around host callbacks. The media
// lock (reader/writer) guards the media map and comes before the playback mutex. A wave sound's reader is
// never destroyed under the playback mutex: its answers take that mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "velm_audio/velm_audio/private/playback_agc.h"
#include "velm_audio/velm_audio/private/playback_sender_data.h"
#include "velm_audio/velm_audio/private/playback_wave_file_data.h"
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"
#include "velm_audio/velm_audio_common/velm_apm.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {
class Playback;
}

namespace com::velmora::audio::playback {

// The first id from `next` on, wrapping at 16 bits, that `used` does not hold; none when all 65536 do.
template <typename Map>
std::optional<uint16_t> free_media_id(const Map& used, uint16_t next)
{
    if (used.size() > 0xFFFF) return std::nullopt;
    while (used.count(next)) ++next;
    return next;
}

class Server_Connection_Data {
public:
    // Non-looping wave sounds that may play at once.
    static constexpr size_t kMaxOnceWaves = 10;

    using Mix_Hook = std::function<void(uint64_t connection_id, int16_t* samples, int32_t frames, int32_t channels,
                                        const uint32_t* speakers, uint32_t* fill_mask)>;

    // `mix_hook`, when set, sees every block the connection mixed.
    Server_Connection_Data(I_Connection_Audio* connection, Playback* device, int32_t output_rate, Mix_Hook mix_hook = {});
    // The device stops everything (stop_all) before; retired senders still held are destroyed here.
    ~Server_Connection_Data();
    Server_Connection_Data(const Server_Connection_Data&) = delete;
    Server_Connection_Data& operator=(const Server_Connection_Data&) = delete;

    // Settings by ident (see the table in the implementation). 0, ERROR_parameter_invalid (unknown ident,
    // logged; a bad destination, not logged), ERROR_parameter_convert (not a number) or
    // ERROR_parameter_invalid_size (a level above 30 dB).
    uint32_t get_value(const char* ident, size_t ident_length, float* out);
    uint32_t set_value(const char* ident, size_t ident_length, const char* value, size_t value_length);

    // Takes a newly built sender over and attaches it (priority speakers dim the normal senders).
    void start_sender(std::unique_ptr<Sender_Data> sender, bool is_priority);
    void set_priority_speaker(uint16_t client_id, bool is_priority);
    void stop_priority_speaker(Sound_Channel_Base* channel);
    void set_client_volume(uint16_t client_id, float factor);
    void set_priority_dimming(float factor);
    void set_echo_reduction_active(bool active);
    void set_client_position(uint16_t client_id, const Vector_3D& position);
    // Null vectors store zero; zero-length directions become (0, 0, 1) forward and (0, 1, 0) up.
    void set_listener(const Vector_3D* position, const Vector_3D* forward, const Vector_3D* up);
    void set_3d_settings(float distance_factor, float rolloff_scale);

    // Renders the connection into `output` (sound device thread), then retires the senders whose channel went
    // off and announces them.
    void mix(int16_t* output, int32_t frames, const SpeakerChannelInfo& layout, uint32_t* fill_mask);
    // No sender talks and every wave sound loops (looping sounds never end by themselves).
    bool is_idle();
    // Nothing for the playback thread to do: no sender (talking or retired), wave sound or media stream, and
    // no client waiting for its gain objects' release.
    bool needs_no_housekeeping();
    // Stops and destroys every sender (dropping its decoder) and every wave sound, and refuses new senders
    // until clear_stopping. Senders that a running mix may still reach are left to the playback thread.
    void stop_all();
    void clear_stopping();
    bool is_stopping() const { return m_stopping.load(); }
    // The client's gain objects go once none of its senders talks.
    void queue_client_release(uint16_t client_id);
    // Playback thread: hands the retired senders over (detached from the tree) for destruction outside every
    // lock, destroys finished wave sounds (entering the connection in `notify` when it winds down), lets the
    // others read on, and releases the gain objects of queued clients that no longer talk. Nothing while a
    // mix is in its host callback (the next cycle collects them).
    std::vector<std::unique_ptr<Sender_Data>> collect_finished(std::set<I_Connection_Audio*>& notify);

    // Wave sounds. The handle for a new sound: none for a sound that does not loop while kMaxOnceWaves or more
    // sounds exist; handles count up from 1 and are never reused.
    std::optional<uint64_t> next_wave_handle(bool looping);
    // Files a started sound under its handle.
    void add_wave(uint64_t handle, std::shared_ptr<Wave_Play_Data> wave);
    // These do nothing for a handle that does not exist (or a null position).
    void pause_wave(uint64_t handle, bool paused);
    void close_wave(uint64_t handle);
    void set_wave_position(uint64_t handle, const Vector_3D* position);
    // Inspection (takes the playback mutex): the sound under `handle`, or null.
    std::shared_ptr<Wave_Play_Data> wave(uint64_t handle);
    size_t wave_count();

    // Media streams. A new stream's id in `*id`: 0, or ERROR_parameter_invalid when all 65536 ids are taken.
    uint32_t add_media(Sound_Rolloff_Hook rolloff, uint16_t* id);
    // These do nothing for an id that does not exist.
    void pause_media(uint16_t id, bool paused);
    void remove_media(uint16_t id);
    void push_media_audio(uint16_t id, uint64_t count, const float* samples);
    // Samples waiting in a stream's ring (inspection); 0 for an id that does not exist.
    uint64_t media_available(uint16_t id);

    // For the senders' fills (atomics, no lock).
    bool agc_enabled() const { return m_agc.load(); }
    bool agc_experimental_mode() const { return m_agc_experimental_mode.load(); }
    bool comfort_noise_enabled() const { return m_comfort_noise_enabled.load(); }
    float comfort_noise_volume_db() const { return m_comfort_noise_volume.load(); }

    Sound_Channel_Mixer& normal_mixer() { return m_normal; }
    Sound_Channel_Mixer& priority_mixer() { return m_priority; }
    Sound_Channel_Mixer& voice_mixer() { return m_voice; }
    Sound_Channel_Mixer& wave_mixer() { return m_wave; }
    Sound_Channel_Mixer& media_mixer() { return m_media; }
    Sound_Channel_Mixer& top_mixer() { return m_top; }
    I_Connection_Audio* connection() const { return m_connection; }
    uint64_t connection_id() const { return m_connection_id; }
    Playback* device() const { return m_device; }
    std::recursive_mutex& playback_mutex() { return m_mutex; }
    const SoundRender3DInfo& listener() const { return m_listener; }
    int32_t priority_speakers_sending() const { return m_number_sending_priority_speakers; }

    // Inspection (takes the playback mutex).
    size_t talking_senders();
    size_t retired_senders();
    std::vector<Sender_Data*> senders();
    bool has_client_gain(int32_t key);

private:
    void attach_to_mixer(Sender_Data& sender, bool is_priority);  // under the mutex
    void begin_priority_speaker();                                // under the mutex
    void update_voice_volume();
    // Closes sounds taken out of the map: under no lock, since a read answer running takes the playback mutex.
    // Drops the gain objects of queued clients that no longer talk (under the mutex).
    void release_clients();
    void close_all_waves();
    static void dispose(std::vector<std::shared_ptr<Wave_Play_Data>>& waves);

    // Destroyed in reverse: top first, the normal-sender mixer last.
    Sound_Channel_Mixer m_normal;
    Sound_Channel_Mixer m_priority;
    Sound_Channel_Mixer m_voice;
    Sound_Channel_Mixer m_wave;
    Sound_Channel_Mixer m_media;
    Sound_Channel_Mixer m_top;
    float m_priority_dimming = 1.0f;
    float m_volume_modifier_db = 0.0f;
    float m_echo_reduction_ducking_db = 0.0f;
    float m_volume_modifier = 1.0f;
    float m_echo_reduction_ducking = 1.0f;
    std::atomic<bool> m_agc{true};
    std::atomic<bool> m_agc_experimental_mode{false};
    std::recursive_mutex m_mutex;
    SoundRender3DInfo m_listener;
    I_Connection_Audio* m_connection;
    uint64_t m_connection_id;
    Playback* m_device;
    std::map<Sender_Data*, std::unique_ptr<Sender_Data>> m_senders;
    std::map<Sender_Data*, std::unique_ptr<Sender_Data>> m_stopped;
    std::map<uint64_t, std::shared_ptr<Wave_Play_Data>> m_waves;
    uint64_t m_last_wave_handle = 0;
    std::shared_mutex m_media_lock;
    std::map<uint16_t, std::unique_ptr<Playback_Media_Data>> m_media_streams;
    uint16_t m_next_media_id = 1;
    std::atomic<bool> m_stopping{false};
    int32_t m_number_sending_priority_speakers = 0;
    // Mixes in progress. A mix releases the mutex around host callbacks, and the mixer still holds the
    // senders it has yet to fill: while one runs, senders are detached but not destroyed.
    int32_t m_mixing = 0;
    bool m_echo_reduction_active = false;
    std::atomic<bool> m_comfort_noise_enabled{false};
    std::atomic<float> m_comfort_noise_volume{-60.0f};
    std::map<int32_t, std::shared_ptr<I_Velm_Apm>> m_client_modules;
    std::map<int32_t, std::shared_ptr<Agc>> m_client_gains;
    std::mutex m_release_mutex;
    std::unordered_set<uint16_t> m_release_queue;
};

}  // namespace com::velmora::audio::playback
