// The listener of one server connection's 3-D sound: where it is, where it looks and how fast sound fades
// with distance. Each connection's playback data holds one; the mixers' 3-D rendering reads it.
#pragma once

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {

// Vector_3D is the server connection's, from its audio seam.

struct SoundRender3DInfo {
    Vector_3D position{0.0f, 0.0f, 0.0f};
    Vector_3D forward_vector{0.0f, 0.0f, 1.0f};
    Vector_3D up_vector{0.0f, 1.0f, 0.0f};
    // Scales the source distance before the attenuation curve; the only scale the rendering reads.
    float distance_factor = 1.0f;
    // The second 3-D setting a connection stores beside the distance factor; kept, not read by rendering.
    float rolloff_scale = 1.0f;
};

}  // namespace com::velmora::audio
