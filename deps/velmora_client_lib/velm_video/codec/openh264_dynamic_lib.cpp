#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

namespace com::velmora::video::codec {

OpenH264DynamicLib& OpenH264DynamicLib::Instance()
{
    static OpenH264DynamicLib instance;
    return instance;
}

OpenH264DynamicLib::LoadStatus OpenH264DynamicLib::GetLoadStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace com::velmora::video::codec
