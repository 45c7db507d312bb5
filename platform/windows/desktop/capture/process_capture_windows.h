// The Windows body of the process audio capture: the system's process-loopback audio client, activated for
// a process tree, read on Media Foundation's work queues whenever its event says a packet is ready.
#pragma once

#include <cstdint>
#include <memory>

#include "windows/desktop/capture/process_capture_core.h"

namespace com::velmora::video {

// A capturer for the process `process_id`; nothing runs until Start.
std::shared_ptr<I_Process_Audio_Source> create_process_audio_capturer(uint32_t process_id);

}  // namespace com::velmora::video
