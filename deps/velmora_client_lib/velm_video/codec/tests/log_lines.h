// Counting the codec layer's reports among the lines a recording log sink kept.
#pragma once

#include <string>

#include "recording_log_sink.h"

namespace com::velmora::video::codec::test {

// How many lines at `level` (empty channel) start with `prefix`.
inline int count_lines(const velmora_test::Recording_Sink& log, const std::string& prefix, int32_t level)
{
    int n = 0;
    for (const auto& message : log.messages(level, ""))
        if (message.rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace com::velmora::video::codec::test
