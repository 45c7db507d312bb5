// What both OpenH264 coders ask of the process-wide loader: whether the library is loaded, and its exports by
// name, looked up each time they are needed (the library can be replaced by a later load).
#pragma once

#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

namespace com::velmora::video::codec::openh264 {

template <typename Function>
Function library_function(const char* name)
{
    return reinterpret_cast<Function>(OpenH264DynamicLib::Instance().GetSymbol(name));
}

inline bool library_loaded()
{
    return OpenH264DynamicLib::Instance().GetLoadStatus() == OpenH264DynamicLib::LoadStatus::Loaded;
}

inline void warn(const std::string& message) { logging::logMessage(message, logging::LogLevel_WARNING, "", 0); }

}  // namespace com::velmora::video::codec::openh264
