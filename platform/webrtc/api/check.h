// Checks of the layer's own invariants. A failure is logged at CRITICAL in the library's assertion form
// (file, line, expression) and ends the process. Never for data a peer or a peer-shaped library output gives.
#pragma once

#include "velmlog/src/lib/log.h"

#define RTC_CHECK(expr)                                                                              \
    do {                                                                                             \
        if (!(expr)) ::com::velmora::logging::assertionFailed(#expr, __FILE__, __LINE__, "", "");   \
    } while (0)
#define RTC_DCHECK(expr) RTC_CHECK(expr)
#define RTC_CHECK_NOTREACHED() ::com::velmora::logging::assertionFailed("notreached", __FILE__, __LINE__, "", "")
