// The codec manager as the factories see it: which probed coder to use for a codec and direction. The
// probe and the settings documents come later; until the probe has finished, GetCoder answers nothing, and
// the factories fall back to the built-in coders.
#pragma once

#include <memory>
#include <optional>

#include "velmora_client_lib/velm_video/codec/coder_info.h"

namespace com::velmora::video::codec {

// FFmpeg codec ids of the four video codecs.
constexpr int kCodecIdH264 = 27;
constexpr int kCodecIdVp8 = 139;
constexpr int kCodecIdVp9 = 167;
constexpr int kCodecIdAv1 = 225;

class FFmpegCodecManager {
public:
    // The coder chosen for `codec_id` in that direction: nothing while no probe has finished, a null
    // description when none is chosen, else the chosen one. Any thread.
    std::optional<std::shared_ptr<CoderInfo>> GetCoder(int codec_id, bool is_encoder) const;
};

// The process-wide codec manager, made on the first call; later calls return the same object.
std::shared_ptr<FFmpegCodecManager> get_codec_manager();

}  // namespace com::velmora::video::codec
