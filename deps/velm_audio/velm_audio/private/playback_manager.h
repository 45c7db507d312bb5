// The playback half of the audio stack's device management (the capture manager is its twin). It owns the
// playback engine and the decode manager, keeps one item per connection that has a playback device open, and
// one device mixer per sound device that some connection plays on: a 48 kHz root mixer whose children are
// those connections' channels, with a comfort-noise generator as its output stage. Each sound device's thread
// pulls one buffer at a time with acquire_playback_data.
//
// A device mixer is busy while a device thread mixes it. Changes to a busy mixer's channels are queued and run
// by that thread right after its run, so mixing never runs under the manager's locks and never loses a channel
// mid-run. Locks: manager lock (recursive) -> mixer lock -> the engine's pending-query mutex; manager lock ->
// the engine's connection lock. A device thread takes only the mixer lock, briefly, twice per buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "velm_audio/velm_audio/private/device_manager.h"
#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio/private/playback_cng.h"
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"
#include "velm_audio/velm_audio_common/decode_manager.h"

namespace com::velmora::audio {

class Playback_Manager_Base : public I_Device_Manager {
public:
    // Asks the engine for the current value of a device option ("comfort_noise_enabled",
    // "comfort_noise_volume_db") for the connection's device; nothing when the connection has none.
    virtual void refresh_device_option(I_Connection_Audio* connection, const char* name, size_t name_length) = 0;
    // A counter of a client's decoder: "requested_drops", "unrequested_iterpolations" or
    // "requested_interpolations". 0; ERROR_client_invalid_id without that decoder; ERROR_parameter_invalid for
    // another name; 2309 without a decode manager.
    virtual uint32_t get_decoder_statistic(uint64_t connection_id, uint16_t client_id, const std::string& name,
                                           int32_t* out) = 0;
    virtual Playback* get_playback() = 0;
};

class Playback_Manager final : public Playback_Manager_Base {
public:
    // Creates the engine (its thread starts) and the decode manager (Speex enhancement on, low rate off).
    explicit Playback_Manager(const Playback_Hooks& hooks = {}, Playback_Timing timing = {},
                              Decode_Options decode_options = {});
    // Every device thread must have stopped pulling and every connection must have been removed.
    ~Playback_Manager() override;

    bool is_device_used(const Device_Ident& ident) override;
    // The device ident the connection played on (two empty strings without an item). While the device is
    // mixing, the channel's detach and the item's destruction wait for the end of the run.
    Device_Ident remove_connection(I_Connection_Audio* connection) override;
    Device_Users get_device_users(const Device_Ident& ident) override;
    // 2309 without an item.
    Connection_Device get_connection_device(I_Connection_Audio* connection) override;
    void refresh_device_option(I_Connection_Audio* connection, const char* name, size_t name_length) override;
    uint32_t get_decoder_statistic(uint64_t connection_id, uint16_t client_id, const std::string& name,
                                   int32_t* out) override;
    Playback* get_playback() override { return m_playback.get(); }

    // Registers the connection with the engine and attaches its channel to the device's mixer. 0;
    // ERROR_sound_could_not_open_playback_device without an engine or when the engine has the connection
    // already; ERROR_sound_handler_has_device when the connection has an item.
    uint32_t add_connection(Playback*& playback, DecodeManager*& decode_manager, I_Connection_Audio* connection,
                            const std::string& mode_id, const std::string& device_id, bool follows_default);
    // The device went away (`resume` false) or came back: the connections whose suspended mark changed.
    std::vector<I_Connection_Audio*> suspend_device(const std::string& mode_id, const std::string& device_id,
                                                    bool resume);
    // The mode's default device changed: every item that follows the default moves to `new_device_id`. A
    // channel leaves a busy mixer only when that mixer's run ends, and joins the new one only after that.
    void switch_default_device(const std::string& mode_id, const std::string& new_device_id);
    std::set<I_Connection_Audio*> connections_of_device(const std::string& mode_id, const std::string& device_id);

    // One buffer of `frames` 48 kHz frames in `layout` for the device (its own thread). 0;
    // ERROR_sound_no_data when nothing was written (the buffer is zeroed); ERROR_sound_no_playback_device_available
    // when no connection plays on the device (buffer and mask untouched).
    uint32_t acquire_playback_data(const std::string& mode_id, const std::string& device_id,
                                   const SpeakerChannelInfo& layout, int16_t* samples, int32_t frames,
                                   uint32_t* fill_mask);

    // Inspection for tests.
    size_t device_mixer_count();
    playback::Cng* device_cng(const Device_Ident& ident);
    Sound_Channel_Mixer* device_mixer(const Device_Ident& ident);

private:
    struct Device_Mixer_Info;
    using Deferred_Operation = std::function<void(Device_Mixer_Info&)>;
    struct Device_Mixer_Info {
        Sound_Channel_Mixer mixer{48000, 500, false, MIXER_DEVICE};
        int32_t m_busy = 0;
        std::deque<Deferred_Operation> deferred;
    };
    struct PlaybackItem {
        Device_Ident ident;
        bool follows_default = false;
        std::unique_ptr<Sound_Channel_Content> channel;
        bool suspended = false;
        // Set by remove_connection: attaches still queued for the item do nothing.
        bool removed = false;
    };

    Device_Mixer_Info& get_or_create_device_mixer(const Device_Ident& ident);  // mixer lock held
    // The device mixer the item's channel is attached to, else the mixer of its device ident. Mixer lock held.
    Device_Mixer_Info* home_mixer(PlaybackItem& item);
    // Attaches the item's channel to the mixer of its device ident as it is when the attach runs: at once when
    // that mixer is idle, else at the end of its run (re-evaluated then). An item that was removed, or whose
    // channel meanwhile has a parent (a later decision placed it, or its detach is still queued behind which
    // another attach waits), is left alone. Mixer lock held.
    void queue_attach(const std::shared_ptr<PlaybackItem>& item);
    const Device_Ident* ident_of(const Device_Mixer_Info* info) const;
    void fill_for_connection(int16_t* samples, int32_t frames, int32_t channels, const uint32_t* speakers,
                             uint32_t* fill_mask, const SpeakerChannelInfo* layout, I_Connection_Audio* connection);
    void apply_device_option(const Device_Ident& ident, std::string_view name, const Device_Option_Value& value);
    static void deferred_detach(Device_Mixer_Info& info, Sound_Channel_Base* channel);
    static void deferred_release_item(Device_Mixer_Info& info, std::shared_ptr<PlaybackItem> item);
    void erase_if_empty(const Device_Ident& ident);  // mixer lock held; the mixer must be idle

    std::recursive_mutex m_manager_lock;
    // Shared with the attaches queued for them, so a removal never leaves a queued attach with a dead item.
    std::unordered_map<I_Connection_Audio*, std::shared_ptr<PlaybackItem>> m_items;
    std::mutex m_mixer_lock;
    std::map<Device_Ident, std::unique_ptr<Device_Mixer_Info>> m_device_mixer;
    std::unique_ptr<Playback> m_playback;
    std::unique_ptr<DecodeManager> m_decode_manager;
};

}  // namespace com::velmora::audio
