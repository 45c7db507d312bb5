// The audio stack's one playback engine. Every connection that opens a playback device registers here, on
// whatever sound device it plays; the engine keeps the connection's playback state, builds the state of each
// new talking sender (called by the decode manager) with the host's playback hooks bound into it, forwards the
// connection's playback operations, mixes one connection into a device buffer on request of the playback
// manager (on that device's thread), and runs the playback thread: a 10 ms housekeeping loop that answers
// device-option queries, destroys retired senders outside every audio lock, finishes graceful stops of
// connections (by force 5 s after their start) and frees parked volume blocks. It renders nothing by itself.
//
// Locks: the connection lock (reader/writer) over the registered connections, then a connection's playback
// mutex. Shared for the forwarded operations and the mixing (so devices mix concurrently), exclusive for
// registration changes and new senders. The pending-query mutex is never held with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "velm_audio/velm_audio/private/audio_thread.h"
#include "velm_audio/velm_audio/private/device_manager.h"
#include "velm_audio/velm_audio/private/playback_server_connection_data.h"
#include "velm_audio/velm_audio_common/audio_clock.h"
#include "velm_audio/velm_audio_common/playback_base.h"

namespace com::velmora::audio {

class DecodeManager;

// The host's playback hooks, plain function pointers that may be null.
struct Playback_Hooks {
    // Each decoded block of a sender before conversion: (connection id, client id, samples, frames, channels).
    void (*sender_voice)(uint64_t, uint16_t, int16_t*, int32_t, int32_t) = nullptr;
    // Each block of a sender's channel in the device layout: (..., channels, speaker bits, written-channel mask).
    void (*sender_output)(uint64_t, uint16_t, int16_t*, int32_t, int32_t, const uint32_t*, uint32_t*) = nullptr;
    // Each block a connection mixed: (connection id, samples, frames, channels, speaker bits, mask).
    void (*connection_mix)(uint64_t, int16_t*, int32_t, int32_t, const uint32_t*, uint32_t*) = nullptr;
    // The distance gain of a client's voice: (connection id, client id, distance, gain to change).
    void (*client_rolloff)(uint64_t, uint16_t, float, float*) = nullptr;
    // The same for a wave sound: (connection id, wave handle, distance, gain).
    void (*wave_rolloff)(uint64_t, uint64_t, float, float*) = nullptr;
};

using Device_Option_Value = std::variant<bool, float>;
using Device_Option_Callback =
    std::function<void(const Device_Ident& ident, std::string_view name, const Device_Option_Value& value)>;

// How the playback thread keeps time; tests hand in their own.
struct Playback_Timing {
    std::shared_ptr<const I_Audio_Clock> clock;  // null: the steady clock
    std::function<void(int32_t ms)> sleep;      // null: sleep the calling thread
};

// How long the playback thread, with nothing to do, sleeps before it looks again unless woken by new work.
inline constexpr int32_t kPlaybackIdleCheckMs = 1000;

class Playback final : public Playback_Base {
public:
    static constexpr int32_t kOutputRate = 48000;
    static constexpr int64_t kStaleAfterMs = 5000;

    // Starts the playback thread (1 MiB stack, normal priority).
    Playback(const Playback_Hooks& hooks, Device_Option_Callback option_result, Playback_Timing timing = {});
    // Stops and joins the thread; every connection must have unregistered.
    ~Playback() override;
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    void set_decode_manager(DecodeManager* manager) { m_decode_manager = manager; }
    DecodeManager* decode_manager() const { return m_decode_manager; }

    // A new talking sender: false for a volume above 30 dB, an unregistered or stopping connection.
    bool add_sender(uint64_t connection_id, int32_t sender_key, bool is_priority,
                    const std::shared_ptr<DecodeBase>& decoder, float volume_db, int32_t prebuffer_ms) override;

    // The forwarded operations answer ERROR_invalid_server_connection_handler_id (1799) for an id that is
    // not registered, else 0 or the forwarded result.
    uint32_t release_client(uint64_t connection_id, uint16_t client_id);
    uint32_t get_connection_value(uint64_t connection_id, const std::string& ident, float* out);
    // Queues a query for a device option, answered by the next playback cycle; a name already pending keeps
    // its first device.
    void queue_device_option(const Device_Ident& ident, const char* name, size_t name_length);
    uint32_t set_connection_value(uint64_t connection_id, const std::string& ident, const std::string& value);
    uint32_t set_client_priority_speaker(uint64_t connection_id, uint16_t client_id, bool is_priority);
    // Decibels above 30 give ERROR_parameter_invalid_size before the lookup.
    uint32_t set_client_volume_db(uint64_t connection_id, uint16_t client_id, float volume_db);
    uint32_t set_priority_dimming_db(uint64_t connection_id, float dimming_db);
    // 2311 (logged) for an id registered already; the first registration stays.
    uint32_t registerDevice(I_Connection_Audio* connection);
    // Stops everything of the connection, then forgets it.
    uint32_t unregister_device(uint64_t connection_id);
    uint32_t suspend_connection(uint64_t connection_id);
    uint32_t resume_connection(uint64_t connection_id);
    uint32_t set_connection_echo_reduction(uint64_t connection_id, bool active);
    // Mixes the connection into `samples` in `layout` (the channel count and speaker list are the layout's).
    uint32_t fill_connection(uint64_t connection_id, int16_t* samples, int32_t frames, int32_t channels,
                             const uint32_t* speakers, uint32_t* fill_mask, const SpeakerChannelInfo& layout);
    // True also for an unregistered id.
    bool is_connection_idle(uint64_t connection_id);
    uint32_t set_client_position_3d(uint64_t connection_id, uint16_t client_id, const Vector_3D& position);
    uint32_t set_listener_3d(uint64_t connection_id, const Vector_3D* position, const Vector_3D* forward,
                             const Vector_3D* up);
    uint32_t set_connection_3d_settings(uint64_t connection_id, float distance_factor, float rolloff_scale);

    // Wave files. Playing checks that the path names a regular file (ERROR_file_not_found, before the
    // lookup); a connection that winds down its playback refuses with ERROR_sound_internal_playback; a sound
    // that does not loop while ten play is refused with ERROR_ok_no_update; a file the reader cannot open
    // gives its error (the handle stays used). play_wave_with_handle binds the host's wave rolloff hook.
    uint32_t play_wave(uint64_t connection_id, const char* path);
    uint32_t play_wave_with_handle(uint64_t connection_id, const char* path, bool loop, uint64_t* handle);
    uint32_t pause_wave_handle(uint64_t connection_id, uint64_t handle, bool paused);
    uint32_t close_wave_handle(uint64_t connection_id, uint64_t handle);
    // A null position gives ERROR_parameter_invalid before the lookup.
    uint32_t set_wave_position_3d(uint64_t connection_id, uint64_t handle, const Vector_3D* position);

    // Media streams of the host (48 kHz stereo floats). A null id gives ERROR_parameter_invalid before the
    // lookup, as does a connection whose 65536 ids are all taken.
    uint32_t open_media_stream(uint64_t connection_id, uint16_t* media_id);
    uint32_t pause_media_stream(uint64_t connection_id, uint16_t media_id, bool paused);
    uint32_t close_media_stream(uint64_t connection_id, uint16_t media_id);
    uint32_t push_media_stream_audio(uint64_t connection_id, uint16_t media_id, uint64_t count, const float* samples);

    // Runs `work` with the connection's playback state under the connection lock (shared); false when the id
    // is not registered. For adapters and tests.
    bool with_connection(uint64_t connection_id, const std::function<void(playback::Server_Connection_Data&)>& work);
    // Completed playback cycles. A cycle follows the last one after 10 ms while there is work (a sender, a
    // wave sound, a media stream, a query, a graceful stop, blocks to release); with none the thread sleeps
    // until work comes, looking again every kPlaybackIdleCheckMs.
    uint64_t cycles() const { return m_cycles.load(); }

private:
    template <typename Work>
    uint32_t forward(uint64_t connection_id, Work&& work);
    void playback_thread_main();
    // Ends an idle wait of the playback thread: work came.
    void wake();
    // True when no registered connection and no queue gives the thread anything to do.
    bool idle();
    void answer_device_option(const Device_Ident& ident, const std::string& name);
    uint32_t start_wave(uint64_t connection_id, const char* path, bool loop, uint64_t* handle, bool with_rolloff);

    DecodeManager* m_decode_manager = nullptr;
    Playback_Hooks m_hooks;
    Device_Option_Callback m_option_result;
    Playback_Timing m_timing;
    std::map<std::string, Device_Ident> m_pending_queries;
    std::mutex m_pending_mutex;
    std::shared_mutex m_connection_lock;
    std::map<uint64_t, std::unique_ptr<playback::Server_Connection_Data>> m_sender_context_map;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_cycles{0};
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    Audio_Thread m_thread;
};

}  // namespace com::velmora::audio
