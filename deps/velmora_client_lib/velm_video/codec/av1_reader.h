// A reader of the AV1 low-overhead bitstream format, in the plain style of a procedural library: caller-owned
// records, 0 on success and -1 on failure with the message formatted into the caller's buffer, no state, no
// allocation. So far it splits a buffer into OBUs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::video::codec {

// The caller's buffer for an error text; a failing call writes its message cut to capacity - 1 characters.
struct Av1Error {
    char* text;
    size_t capacity;
};

// Reads the OBU header at the start of `buffer`: its type, the offset of its payload (header, extension and
// size field) and the payload's size, and the temporal and spatial ids (0 without an extension header). To
// walk a packet, advance by offset + obu_size and call again until the buffer is used up.
int av1_get_next_obu(const uint8_t* buffer, size_t size, int* obu_type, size_t* offset, size_t* obu_size,
                     int* temporal_id, int* spatial_id, Av1Error* error);

}  // namespace com::velmora::video::codec
