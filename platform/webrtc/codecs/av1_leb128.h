// AV1's LEB128, the form of every OBU size field.
#pragma once

#include <cstdint>

namespace webrtc::av1 {

// Reads one LEB128 value at `p`, moving `p` past it: false when it runs past `end` or is longer than 8 bytes.
inline bool ReadLeb128(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if (p >= end) return false;
        const uint8_t b = *p++;
        value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace webrtc::av1
