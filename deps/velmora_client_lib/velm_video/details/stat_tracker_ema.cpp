/*
 * Smooths a run of samples into one weighted value.
 */
#include "velmora_client_lib/velm_video/details/stat_tracker_ema.h"

namespace com::velmora::video::util {

double StatTrackerEMA::Update(double sample)
{
    // At alpha 0.25, samples 10 then 20 give 10, then 5 + 7.5 = 12.5.
    value_ = has_value_ ? alpha_ * sample + (1 - alpha_) * value_ : sample;
    has_value_ = true;
    return value_;
}

void StatTrackerEMA::Reset()
{
    has_value_ = false;
    value_ = 0;
}

}  // namespace com::velmora::video::util
