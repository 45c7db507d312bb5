// The peer streams' lines in the library log (no channel).
#pragma once

#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::video {

inline void stream_log(int32_t level, const std::string& text)
{
    logging::logMessage(text, level, "", 0);
}

}  // namespace com::velmora::video
