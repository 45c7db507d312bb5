// What the FFmpeg coders share for their messages: the library log with an empty channel, libavcodec's error
// texts and the millisecond clock of the encode and decode times.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "velmlog/src/lib/log.h"

namespace com::velmora::video::codec::ffmpeg_detail {

inline void warn(const std::string& text) { logging::logMessage(text, logging::LogLevel_WARNING, "", 0); }
inline void debug(const std::string& text) { logging::logMessage(text, logging::LogLevel_DEBUG, "", 0); }

inline std::string error_text(int error)
{
    char text[64] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

inline int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace com::velmora::video::codec::ffmpeg_detail
