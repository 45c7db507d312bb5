#include "velmora_client_lib/velm_video/codec/codec_manager.h"

namespace com::velmora::video::codec {

std::optional<std::shared_ptr<CoderInfo>> FFmpegCodecManager::GetCoder(int, bool) const
{
    return std::nullopt;  // no probe has run
}

std::shared_ptr<FFmpegCodecManager> get_codec_manager()
{
    static const auto manager = std::make_shared<FFmpegCodecManager>();
    return manager;
}

}  // namespace com::velmora::video::codec
