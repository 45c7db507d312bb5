// Whether the log would write an entry of a level now: a line that costs something to make (a peer's text
// written out) is made only when it is written.
#pragma once

#include <cstdint>

namespace com::velmora::logging {

// True when an entry of `level` passes the maximum level set with setLogLevel (log.h).
bool logLevelEnabled(int32_t level);

}  // namespace com::velmora::logging
