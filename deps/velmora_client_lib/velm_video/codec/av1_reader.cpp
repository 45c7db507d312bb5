#include "velmora_client_lib/velm_video/codec/av1_reader.h"

#include <cstdarg>
#include <cstdio>

namespace com::velmora::video::codec {

namespace {

int fail(Av1Error* error, const char* format, ...)
{
    if (error && error->text && error->capacity > 0) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(error->text, error->capacity, format, arguments);
        va_end(arguments);
    }
    return -1;
}

// Up to 8 bytes of 7 bits, least significant group first.
int read_leb128(const uint8_t* data, size_t size, uint64_t* value, size_t* length, Av1Error* error)
{
    uint64_t result = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (i >= size) return fail(error, "Buffer too short to read leb128 value.");
        result |= static_cast<uint64_t>(data[i] & 0x7f) << (i * 7);
        if (!(data[i] & 0x80) || i == 7) {
            *value = result;
            *length = i + 1;
            return 0;
        }
    }
    return -1;  // not reached
}

}  // namespace

int av1_get_next_obu(const uint8_t* buffer, size_t size, int* obu_type, size_t* offset, size_t* obu_size,
                     int* temporal_id, int* spatial_id, Av1Error* error)
{
    if (!buffer || size == 0) return fail(error, "Buffer is too small to contain an OBU.");
    const int type = (buffer[0] >> 3) & 0x0f;
    if (!((type >= 1 && type <= 8) || type == 15)) return fail(error, "OBU header contains invalid OBU type: %d", type);
    const bool has_extension = buffer[0] & 0x04;
    const bool has_size = buffer[0] & 0x02;
    size_t header = 1;
    int temporal = 0, spatial = 0;
    if (has_extension) {
        if (size < 2) return fail(error, "Buffer is too small to contain an OBU extension header.");
        temporal = buffer[1] >> 5;
        spatial = (buffer[1] >> 3) & 0x03;
        header = 2;
    }
    uint64_t payload = size - header;
    if (has_size) {
        char text[1024];
        Av1Error inner{text, sizeof text};
        size_t length = 0;
        if (read_leb128(buffer + header, size - header, &payload, &length, &inner) != 0)
            return fail(error, "Failed to read OBU size: %s", text);
        header += length;
    }
    if (payload > size - header) return fail(error, "Invalid OBU size: larger than remaining buffer.");
    *obu_type = type;
    *offset = header;
    *obu_size = static_cast<size_t>(payload);
    *temporal_id = temporal;
    *spatial_id = spatial;
    return 0;
}

}  // namespace com::velmora::video::codec
