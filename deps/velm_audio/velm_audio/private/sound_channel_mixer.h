// The tree that everything played is mixed in. A leaf (Sound_Channel_Content) produces interleaved 16-bit
// samples in the device's speaker layout through a fill callback of its owner and reports, as a bit mask, the
// channels it wrote; an inner node (Sound_Channel_Mixer) sums its active children in floating point and
// saturates the sum to 16 bits once. Every node applies its own gain, may be placed in 3-D, and passes its block
// through two optional hooks; a mixer may also run an output stage (the comfort noise of a device mixer) over
// its result. Activity propagates upwards, so a mixer with nothing active below it is skipped as a whole.
//
// The tree has no lock of its own: fills run on a sound device's thread, and whoever changes the tree
// serialises those changes with the fills (the playback manager's busy protocol for device mixers, each
// connection's recursive playback mutex for its subtree). That mutex reaches the fills as `Held_Lock`, and
// the hooks run with it released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "velm_audio/velm_audio/private/mixer_limiter.h"
#include "velm_audio/velm_audio/private/sound_channel_3d.h"
#include "velm_audio/velm_audio/private/volume.h"
#include "velm_audio/velm_audio_common/capture_chunk_buffer.h"
#include "velm_audio/velm_audio_common/sound_render_3d_info.h"

class SpeakerChannelInfo;

namespace com::velmora::audio {

namespace playback {
// A stage that a mixer runs over its own finished block (the comfort-noise generator of a device mixer).
class I_Dsp {
public:
    virtual ~I_Dsp() = default;
    // `count` interleaved samples (frames x channels); may change the samples and the written-channel mask.
    virtual void process_device_block(uint64_t count, int16_t* samples, int32_t channels, uint32_t* fill_mask) = 0;
    // A named setting as text; an error code.
    virtual uint32_t set_option(const char* name, size_t name_length, const char* value, size_t value_length) = 0;
};
}  // namespace playback

// Where a mixer sits. Only normal_senders changes behaviour: its sum of two or more voices runs through the
// limiter.
enum Mixer_Position : int32_t {
    MIXER_DEVICE = 0,
    MIXER_CONNECTION_TOP = 1,
    MIXER_WAVE = 2,
    MIXER_MEDIA = 3,
    MIXER_VOICE = 4,
    MIXER_NORMAL_SENDERS = 5,
    MIXER_PRIORITY_SPEAKERS = 6,
};

using Held_Lock = std::unique_lock<std::recursive_mutex>;

// (block, frames, channels, channel speaker bits, written-channel mask to set, listener or null, layout,
// held lock or null).
using Fill_Callback = std::function<void(int16_t* block, int32_t frames, int32_t channels, const uint32_t* speakers,
                                         uint32_t* fill_mask, const SoundRender3DInfo* listener,
                                         const SpeakerChannelInfo* layout, Held_Lock* lock)>;
// (block, frames, channels, channel speaker bits, sample rate, written-channel mask).
using Position_Hook = std::function<void(int16_t* block, int32_t frames, int32_t channels, const uint32_t* speakers,
                                         int32_t sample_rate, uint32_t* fill_mask)>;

class Sound_Channel_Mixer;

class Sound_Channel_Base {
public:
    // Performs a deactivation that request_deactivation marked (a mixer first does it for its children).
    virtual void commit_deactivation();
    // Does not detach: the owner removes a node from its parent before destroying it.
    virtual ~Sound_Channel_Base();
    Sound_Channel_Base(const Sound_Channel_Base&) = delete;
    Sound_Channel_Base& operator=(const Sound_Channel_Base&) = delete;

    // Renders the node into `output` (frames x layout channels, interleaved) and sets `fill_mask` to the
    // channels written. Returns whether the node is active; an inactive node (or 0 frames) touches nothing.
    // `clear_unwritten` zeroes the channels nobody wrote before the output stage runs.
    bool fill_sound_channel(int16_t* output, int32_t frames, const SoundRender3DInfo* listener,
                            const SpeakerChannelInfo& layout, uint32_t* fill_mask, bool clear_unwritten,
                            Held_Lock* lock);

    // Switches the node on or off; a following parent becomes active with its first active child and
    // inactive with its last.
    void set_channel_active(bool active);
    bool is_active() const { return m_Active; }
    // Marks the node to be switched off by the next commit_deactivation; callable from inside a fill. Only
    // nodes that follow their children (every leaf) are marked.
    void request_deactivation();

    // Hooks run with the held lock released; replacing one destroys the old one.
    void set_pre_position_hook(Position_Hook hook);
    void set_post_position_hook(Position_Hook hook);
    // Called by the 3-D rendering with the distance gain (which it may change) and the distance.
    void set_attenuation_callback(Sound_Channel_3D::Attenuation_Callback callback);

    // Exchanges the output stage with the caller's (none for a new node).
    void swap_output_stage(std::unique_ptr<playback::I_Dsp>& stage);
    // Forwards a setting to the output stage; the node must hold one.
    uint32_t configure_output_stage(const char* name, size_t name_length, const char* value, size_t value_length);
    playback::I_Dsp* output_stage() const { return m_output_stage.get(); }

    // The gain, clamped to [-32, 32]; without `immediate` it glides over the node's ramp time.
    void set_volume(bool immediate, float factor) { m_volume.set_gain(immediate, factor); }
    float get_volume() const { return m_volume.get_gain(); }
    // Places a leaf in 3-D; the zero vector removes the placement. A mixer cannot be placed: 2.
    uint32_t set_3d_position(const Vector_3D& position);
    bool is_positioned() const { return m_position_3d != nullptr; }

    Sound_Channel_Mixer* parent() const { return p_Parent; }
    int32_t sample_rate() const { return m_sample_rate; }

protected:
    Sound_Channel_Base(int32_t sample_rate, int32_t ramp_ms, bool follows_children);
    // Switches the node off and walks up switching off following ancestors left without an active child.
    void deactivate_upwards();
    static void activate_ancestors(Sound_Channel_Mixer* from);
    static void deactivate_ancestors(Sound_Channel_Mixer* from);
    void run_hook(const std::shared_ptr<const Position_Hook>& hook, int16_t* block, int32_t frames, int32_t channels,
                  const uint32_t* speakers, uint32_t* fill_mask, Held_Lock* lock);

    friend class Sound_Channel_Mixer;

    playback::Volume m_volume;
    int32_t m_sample_rate;
    std::unique_ptr<Sound_Channel_3D> m_position_3d;
    bool m_Active = false;
    bool m_follows_children = true;
    bool m_deactivation_pending = false;
    Fill_Callback m_fill;
    // Held through shared pointers so that a fill keeps the hook it runs alive while another thread replaces
    // it (the lock is released around the call).
    std::shared_ptr<const Position_Hook> m_pre_position_hook;
    std::shared_ptr<const Position_Hook> m_post_position_hook;
    Sound_Channel_3D::Attenuation_Callback m_attenuation_callback;
    std::vector<int16_t> m_mono_buffer;
    std::unique_ptr<playback::I_Dsp> m_output_stage;
    Sound_Channel_Mixer* p_Parent = nullptr;
    std::vector<uint32_t> m_channel_list;
};

// A leaf: its owner's fill callback produces the samples.
class Sound_Channel_Content final : public Sound_Channel_Base {
public:
    Sound_Channel_Content(Fill_Callback fill, int32_t sample_rate, int32_t ramp_ms);
};

class Sound_Channel_Mixer final : public Sound_Channel_Base {
public:
    // A mixer that does not follow its children is always active (a device's or a connection's root).
    Sound_Channel_Mixer(int32_t sample_rate, int32_t ramp_ms, bool follows_children, Mixer_Position position);
    ~Sound_Channel_Mixer() override;

    void commit_deactivation() override;

    // Attaches `channel` as a child (true when it was not one yet); a channel that belongs to another mixer is
    // a broken invariant. An active child makes an inactive mixer (and its following ancestors) active.
    bool add_channel(Sound_Channel_Base* channel);
    // Detaches `channel` (true when it was a child; its parent link is cleared either way).
    bool remove_channel(Sound_Channel_Base* channel);
    bool has_channels() const { return !m_children.empty(); }
    size_t channel_count() const { return m_children.size(); }

    int32_t get_mono_speaker_destination() const { return m_mono_speaker_destination.load(); }
    void set_mono_speaker_destination(int32_t value) { m_mono_speaker_destination.exchange(value); }
    Mixer_Position position() const { return m_position; }

private:
    friend class Sound_Channel_Base;
    void mix(int16_t* output, int32_t frames, int32_t channels, uint32_t* fill_mask, const SoundRender3DInfo* listener,
             const SpeakerChannelInfo* layout, Held_Lock* lock);
    void push_to_limiter(int32_t frames, int32_t channels);

    std::set<Sound_Channel_Base*> m_children;
    std::vector<int16_t> m_scratch;
    std::vector<float> m_mix_buffer;
    std::vector<float> m_staging_buffer;
    std::vector<float> m_silence;
    Mixer_Position m_position;
    std::atomic<int32_t> m_mono_speaker_destination{2};
    Mixer_Limiter m_limiter;
    std::unique_ptr<Capture_Chunk_Buffer_Float> m_limiter_feed;
    // Reused per fill so that mixing allocates nothing once the sizes are reached.
    std::vector<Sound_Channel_Base*> m_active;
    std::vector<uint16_t> m_writers;
    std::vector<int32_t> m_written;
};

}  // namespace com::velmora::audio
