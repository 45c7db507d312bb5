// Places one node of the sound mixer tree in 3-D: the node is filled as mono and rendered onto the
// device's speakers, attenuated with distance and spread by the angle between the source's direction (in
// the listener's frame) and each speaker's. Gains glide from block to block, so moves do not click.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "velm_audio/velm_audio_common/sound_render_3d_info.h"

class SpeakerChannelInfo;

namespace com::velmora::audio {

class Sound_Channel_3D {
public:
    // Called with the distance gain (which it may change) and the distance.
    using Attenuation_Callback = std::function<void(float& gain, float distance)>;

    // Stores the source's world position unless it equals the stored one.
    void set_position(float x, float y, float z);
    void set_attenuation_callback(Attenuation_Callback callback) { m_attenuation_callback = std::move(callback); }

    // Renders `frames` mono samples onto every speaker of `layout` (interleaved, frames x channels samples)
    // for `listener`. The low-frequency channel stays silent. A new positioner, or a new number of speakers,
    // fades in from silence over the first block.
    void render(const int16_t* mono, int16_t* output, int32_t frames, const SoundRender3DInfo& listener,
                const SpeakerChannelInfo& layout);

    const Vector_3D& position() const { return m_position; }
    // The speaker gains used at the end of the last block.
    const std::vector<float>& previous_gains() const { return m_previous_gains; }

private:
    Vector_3D m_position;
    std::vector<float> m_previous_gains;
    std::vector<float> m_gains;  // this block's gains; kept so steady blocks allocate nothing
    Attenuation_Callback m_attenuation_callback;
};

}  // namespace com::velmora::audio
