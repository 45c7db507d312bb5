// The records of the video session channel and the layout of the frame memory they point at. Every record is
// a packed little-endian structure (64-bit fields unaligned) of at most 64 bytes: a 28-byte header, then the
// fields of its type. Renderers in other processes read and write these bytes, so each size and offset is
// checked below.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel format index of the frame buffers: the FFmpeg formats YUV420P (0), NV12 (23), ABGR (27), BGRA (28).
enum vl_session_subscriber_pixel_format_t : uint32_t {
    VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420 = 0,
    VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_NV12 = 1,
    VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_ABGR = 2,
    VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_BGRA = 3,
};

// Record types; 1 and 2 are not used, 10 and 11 never leave the browser process.
enum vl_session_subscriber_command_type_t : uint32_t {
    VL_SESSION_SUBSCRIBER_ON_FRAME = 0,
    VL_SESSION_SUBSCRIBER_ON_FRAME_ACK = 3,
    VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER = 4,
    VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER = 5,
    VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED = 6,
    VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER = 7,
    VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED = 8,
    VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER = 9,
    VL_SESSION_SUBSCRIBER_ON_AUDIO = 10,
    VL_SESSION_SUBSCRIBER_ON_AUDIO_STATE = 11,
};

#pragma pack(push, 1)

struct vl_session_subscriber_command_header_t {
    uint32_t version;        // always 1
    uint32_t length;         // bytes of the whole record
    uint32_t type;           // vl_session_subscriber_command_type_t
    uint64_t session_id;     // 0: none
    uint64_t subscriber_id;  // 0: every subscriber of the session, or none
};

// Buffer ids are the addresses at which the browser process mapped the shared buffers.
struct vl_session_subscriber_on_frame_t {  // ON_FRAME, 36 bytes
    uint64_t buffer_id;
};
struct vl_session_subscriber_on_frame_ack_t {  // ON_FRAME_ACK, 32 bytes
    uint32_t frame_number;                     // a 16-bit value
};
struct vl_session_subscriber_on_shared_buffer_t {  // ON_SHARED_BUFFER, 48 bytes
    uint64_t buffer_id;
    uint32_t used_bytes;  // the block's data end offset
    uint64_t reserved;
};
struct vl_session_subscriber_on_front_back_buffer_t {  // ON_FRONT_BACK_BUFFER, 56 bytes
    uint64_t buffer_id_1;
    uint32_t size_1;
    uint64_t buffer_id_2;
    uint32_t size_2;
    uint32_t reserved;
};
struct vl_session_subscriber_on_shared_buffer_released_t {  // ON_SHARED_BUFFER_RELEASED, 36 bytes
    uint64_t buffer_id;
};
struct vl_session_subscriber_add_subscriber_t {  // ADD_SUBSCRIBER and ON_SUBSCRIBER_ADDED, 36 bytes
    uint64_t request_id;
};
struct vl_session_subscriber_on_audio_t {  // ON_AUDIO, 64 bytes
    uint64_t samples;  // address of interleaved PCM in the browser process
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t frames;
    int64_t timestamp;
    float volume;
};
struct vl_session_subscriber_on_audio_state_t {  // ON_AUDIO_STATE, 32 bytes
    uint32_t audio_on;
};

// One record of any type; `length` says how many of its bytes are the record.
struct vl_session_subscriber_command_t {
    uint32_t version;
    uint32_t length;
    uint32_t type;
    uint64_t session_id;
    uint64_t subscriber_id;
    union {
        vl_session_subscriber_on_frame_t on_frame;
        vl_session_subscriber_on_frame_ack_t on_frame_ack;
        vl_session_subscriber_on_shared_buffer_t on_shared_buffer;
        vl_session_subscriber_on_front_back_buffer_t on_front_back_buffer;
        vl_session_subscriber_on_shared_buffer_released_t on_shared_buffer_released;
        vl_session_subscriber_add_subscriber_t add_subscriber;
        vl_session_subscriber_on_audio_t on_audio;
        vl_session_subscriber_on_audio_state_t on_audio_state;
    };
};

// The frame record of every block header.
struct vl_session_subscriber_frame_record_t {
    uint32_t data_end;    // data start plus the pixel capacity (a front/back block before its first frame: start)
    uint32_t data_start;  // from the block start
    uint32_t frame_number;  // 16-bit, zero-extended
    uint32_t width;
    uint32_t height;
};

// A pooled block: one frame; pixels at the first 64-byte boundary at or after the header.
struct vl_session_subscriber_pooled_block_t {
    uint32_t version;  // 1
    vl_session_subscriber_frame_record_t frame;
    uint32_t pixel_format;
};

// Block 1 of a front/back pair; the selector names the block the next frame is written into (1: block 1,
// 0: block 2), so the other one holds the newest whole frame.
struct vl_session_subscriber_front_block_t {
    uint32_t version;  // 1
    uint32_t selector;
    vl_session_subscriber_frame_record_t frame;
    uint32_t pixel_format;  // of both blocks
};

// Block 2 of a front/back pair.
struct vl_session_subscriber_back_block_t {
    vl_session_subscriber_frame_record_t frame;
};

#pragma pack(pop)

#define VL_RECORD_AT(record, field, offset) static_assert(offsetof(record, field) == (offset))
static_assert(sizeof(vl_session_subscriber_command_header_t) == 28);
static_assert(sizeof(vl_session_subscriber_command_t) == 64);
VL_RECORD_AT(vl_session_subscriber_command_t, version, 0);
VL_RECORD_AT(vl_session_subscriber_command_t, length, 4);
VL_RECORD_AT(vl_session_subscriber_command_t, type, 8);
VL_RECORD_AT(vl_session_subscriber_command_t, session_id, 12);
VL_RECORD_AT(vl_session_subscriber_command_t, subscriber_id, 20);
VL_RECORD_AT(vl_session_subscriber_command_t, on_frame.buffer_id, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, on_frame_ack.frame_number, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, on_shared_buffer.buffer_id, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, on_shared_buffer.used_bytes, 36);
VL_RECORD_AT(vl_session_subscriber_command_t, on_shared_buffer.reserved, 40);
VL_RECORD_AT(vl_session_subscriber_command_t, on_front_back_buffer.buffer_id_1, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, on_front_back_buffer.size_1, 36);
VL_RECORD_AT(vl_session_subscriber_command_t, on_front_back_buffer.buffer_id_2, 40);
VL_RECORD_AT(vl_session_subscriber_command_t, on_front_back_buffer.size_2, 48);
VL_RECORD_AT(vl_session_subscriber_command_t, on_front_back_buffer.reserved, 52);
VL_RECORD_AT(vl_session_subscriber_command_t, on_shared_buffer_released.buffer_id, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, add_subscriber.request_id, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.samples, 28);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.bits_per_sample, 36);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.sample_rate, 40);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.channels, 44);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.frames, 48);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.timestamp, 52);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio.volume, 60);
VL_RECORD_AT(vl_session_subscriber_command_t, on_audio_state.audio_on, 28);
static_assert(sizeof(vl_session_subscriber_frame_record_t) == 20);
VL_RECORD_AT(vl_session_subscriber_frame_record_t, data_start, 4);
VL_RECORD_AT(vl_session_subscriber_frame_record_t, frame_number, 8);
VL_RECORD_AT(vl_session_subscriber_frame_record_t, width, 12);
VL_RECORD_AT(vl_session_subscriber_frame_record_t, height, 16);
static_assert(sizeof(vl_session_subscriber_pooled_block_t) == 28);
VL_RECORD_AT(vl_session_subscriber_pooled_block_t, frame, 4);
VL_RECORD_AT(vl_session_subscriber_pooled_block_t, pixel_format, 24);
static_assert(sizeof(vl_session_subscriber_front_block_t) == 32);
VL_RECORD_AT(vl_session_subscriber_front_block_t, selector, 4);
VL_RECORD_AT(vl_session_subscriber_front_block_t, frame, 8);
VL_RECORD_AT(vl_session_subscriber_front_block_t, pixel_format, 28);
static_assert(sizeof(vl_session_subscriber_back_block_t) == 20);
#undef VL_RECORD_AT

namespace com::velmora::video {

// The length of each record type; 0 for a type that does not exist.
constexpr uint32_t subscriber_command_length(uint32_t type)
{
    switch (type) {
    case VL_SESSION_SUBSCRIBER_ON_FRAME: return 36;
    case VL_SESSION_SUBSCRIBER_ON_FRAME_ACK: return 32;
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER: return 48;
    case VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER: return 56;
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED: return 36;
    case VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER: return 36;
    case VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED: return 36;
    case VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER: return 28;
    case VL_SESSION_SUBSCRIBER_ON_AUDIO: return 64;
    case VL_SESSION_SUBSCRIBER_ON_AUDIO_STATE: return 32;
    default: return 0;
    }
}

// A zeroed record of `type` at its length, version 1, for `session` and `subscriber`.
inline vl_session_subscriber_command_t make_subscriber_command(uint32_t type, uint64_t session, uint64_t subscriber = 0)
{
    vl_session_subscriber_command_t record{};
    record.version = 1;
    record.length = subscriber_command_length(type);
    record.type = type;
    record.session_id = session;
    record.subscriber_id = subscriber;
    return record;
}

// Header sizes and the bytes a block is larger than its pixel capacity.
inline constexpr uint32_t kPooledBlockHeader = 28, kPooledBlockExtra = 91;
inline constexpr uint32_t kFrontBlockHeader = 32, kFrontBlockExtra = 95;
inline constexpr uint32_t kBackBlockHeader = 20, kBackBlockExtra = 83;

}  // namespace com::velmora::video

static_assert(com::velmora::video::subscriber_command_length(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER) ==
              28 + sizeof(vl_session_subscriber_on_shared_buffer_t));
static_assert(com::velmora::video::subscriber_command_length(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) ==
              28 + sizeof(vl_session_subscriber_on_front_back_buffer_t));
static_assert(com::velmora::video::subscriber_command_length(VL_SESSION_SUBSCRIBER_ON_AUDIO) ==
              sizeof(vl_session_subscriber_command_t));
