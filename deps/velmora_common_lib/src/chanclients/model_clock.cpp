// The steady clock behind Model_Clock.
#include "velmora_common_lib/src/chanclients/model_clock.h"

#include <chrono>

namespace com::velmora {

uint64_t Model_Clock::nowNs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

const Model_Clock& Model_Clock::steady() {
    static const Model_Clock clock;
    return clock;
}

}  // namespace com::velmora
