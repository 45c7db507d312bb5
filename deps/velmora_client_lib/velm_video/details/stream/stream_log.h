// The peer streams' lines in the library log (no channel).
#pragma once

#include <string>

#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/log_level.h"

namespace com::velmora::video {

inline void stream_log(int32_t level, const std::string& text)
{
    logging::logMessage(text, level, "", 0);
}

// Whether a line of `level` would be written: a peer's text goes into a line only then.
inline bool stream_log_enabled(int32_t level)
{
    return logging::logLevelEnabled(level);
}

}  // namespace com::velmora::video
