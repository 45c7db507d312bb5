// The recording sink's one out-of-line member, which makes this file the home of its operations' code.
#include "voice_bridge/mock/recording_events.h"

namespace com::velmora::client::ui::clientlib::testing {

Recording_Events::~Recording_Events() = default;

}  // namespace com::velmora::client::ui::clientlib::testing
