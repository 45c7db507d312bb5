// Reads the quantiser of a VP8 frame from its header: the frame tag, the key-frame start code and size, and the
// first partition's boolean-coded header up to the base quantiser index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc::vp8 {

// The frame's base quantiser index (y_ac_qi, 0..127) in `qp`. False, with `qp` untouched, when the data is not
// a VP8 frame or ends before the index.
bool GetQp(const uint8_t* data, size_t size, int* qp);

}  // namespace webrtc::vp8
