// The boundary between the voice library and a sound-backend plug-in: the records that cross it, the
// constants, the error codes and the fifteen exported functions (named vl3soundbackend_*). Plain C layout on
// purpose: a plug-in may be built by any compiler, so every record has a fixed size and fixed offsets on the
// 64-bit platforms, checked below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    DEVICETYPE_PLAYBACK = 1,
    DEVICETYPE_CAPTURE = 2,
};

// Kinds of on_device_notify.
enum {
    NOTIFY_DEFAULTDEVICECHANGED = 1,  // value: the device type whose default is now device_id
    NOTIFY_DEVICEADDED = 2,
    NOTIFY_DEVICEREMOVED = 3,
    NOTIFY_DEVICESTATECHANGED = 4,    // value: one of the device states
};

enum {
    DEVICESTATE_AVAILABLE = 1,
    DEVICESTATE_UNPLUGGED = 2,
    DEVICESTATE_UNAVAILABLE = 4,
    DEVICESTATE_NEED_REOPEN = 8,  // still there, but its format changed: close and open again
};

// Result codes of the exported functions (0 success).
enum {
    SOUNDBACKEND_OK = 0,
    SOUNDBACKEND_OS_ERROR = -1,
    SOUNDBACKEND_NOTSUPPORTED = -4,
    SOUNDBACKEND_UNKNOWN_DEVICETYPE = -5,
    SOUNDBACKEND_INIT_IMPL = -6,
    SOUNDBACKEND_INVALID_PARAM = -10,
    SOUNDBACKEND_DEVICE_BUSY = -16,  // no name of its own; the device manager answers "device busy"
    SOUNDBACKEND_NOT_IMPLEMENTED = -100,
    SOUNDBACKEND_NOT_CONNECTED = -101,
    SOUNDBACKEND_NOT_INITIALIZED_YET = -119,
    SOUNDBACKEND_DEVICE_ALREADY_OPEN = -120,
    SOUNDBACKEND_DEVICE_NOT_OPEN = -121,
    SOUNDBACKEND_GETTING_DEVICE = -124,
    SOUNDBACKEND_DEVICE_INITIALIZE = -125,
    SOUNDBACKEND_START = -130,
    SOUNDBACKEND_ALREADY_STARTED = -131,
    SOUNDBACKEND_NOT_STARTED = -132,
    SOUNDBACKEND_STOP = -135,
    SOUNDBACKEND_ALREADY_STOPPED = -136,
    SOUNDBACKEND_WRONG_OPEN_ID = -144,  // no name of its own
    SOUNDBACKEND_ECHO_DEV_NOT_OPEN = -145,
    SOUNDBACKEND = -200,
    SOUNDBACKEND_PERMISSIONS = -2572,  // no name of its own; access to the device refused
};

// What vl3soundbackend_getInfo answers; lives in the plug-in until it is unloaded.
struct BackendInfo {
    int32_t api_version;  // only 1 is accepted
    const char* name;     // never null; becomes the sound device mode id
    int32_t rank;         // lower wins the default mode
    uint8_t offers_default_device;     // list the default device as an entry of its own
    uint8_t accepts_unlisted_devices;  // ids it did not enumerate may still be opened
};

struct BackendAudioBuffer {
    int32_t stream_id;  // the open id (or the echo stream id of an echo buffer)
    int32_t reserved;   // the backend's own; never read or written by the client
    void* samples;      // interleaved frames in the stream's format
    int32_t frames;     // frames in samples (for playback: frames wanted)
};

struct BackendCallbacks {
    void* context;
    void (*on_device_notify)(void* context, int32_t kind, const char* device_id, int32_t value);
    int32_t (*on_playback_data)(void* context, const char* device_id, BackendAudioBuffer* buffer);
    void (*on_capture_data)(void* context, const char* device_id, const BackendAudioBuffer* capture,
                            const BackendAudioBuffer* echo);
    void (*on_log)(void* context, const char* device_id, const char* message, int32_t level);
};

// One device; the strings are counted, not terminated.
struct BackendDeviceRecord {
    uint8_t id_length;
    uint8_t name_length;
    uint8_t reserved[6];
    char id[248];
    char name[248];
};

// The room a host gives vl3soundbackend_getDefaultDevice: a backend may fill a longer record that begins with
// BackendDeviceRecord (the Windows backend's has 1000 bytes).
enum { kBackendDeviceRecordRoom = 1000 };

typedef void (*BackendEnumCallback)(const BackendDeviceRecord* device, void* user);

typedef int32_t (*vl3soundbackend_isSupported_t)(void);
typedef const BackendInfo* (*vl3soundbackend_getInfo_t)(void);
typedef int32_t (*vl3soundbackend_lockDSP_t)(void* handle);
typedef int32_t (*vl3soundbackend_unlockDSP_t)(void* handle);
typedef int32_t (*vl3soundbackend_initialize_t)(void** handle, const BackendCallbacks* callbacks);
typedef int32_t (*vl3soundbackend_finalize_t)(void* handle);
typedef int32_t (*vl3soundbackend_enumDevices_t)(void* handle, int32_t device_type, BackendEnumCallback callback,
                                                 void* user);
typedef int32_t (*vl3soundbackend_getDefaultDevice_t)(void* handle, int32_t device_type,
                                                      BackendDeviceRecord* device);
typedef int32_t (*vl3soundbackend_openDevice_t)(void* handle, int32_t device_type, const char* device_id,
                                                int32_t open_id, int32_t* channels, int32_t* bits_per_sample,
                                                int32_t* sample_rate, int32_t* channel_mask);
typedef int32_t (*vl3soundbackend_closeDevice_t)(void* handle, int32_t device_type, const char* device_id,
                                                 int32_t open_id);
typedef int32_t (*vl3soundbackend_startDevice_t)(void* handle, int32_t device_type, const char* device_id,
                                                 int32_t open_id);
typedef int32_t (*vl3soundbackend_stopDevice_t)(void* handle, int32_t device_type, const char* device_id,
                                                int32_t open_id);
typedef int32_t (*vl3soundbackend_associateAECDevice_t)(void* handle, const char* capture_device_id,
                                                        const char* echo_device_id, int32_t capture_open_id,
                                                        int32_t* channels, int32_t* bits_per_sample,
                                                        int32_t* sample_rate, int32_t* echo_stream_id);
typedef int32_t (*vl3soundbackend_waitForClosedDevices_t)(void* handle);
typedef const char* (*vl3soundbackend_getErrorString_t)(int32_t code, const char** text);

}  // extern "C"

static_assert(sizeof(void*) == 8, "the record layouts are those of the 64-bit platforms");
static_assert(sizeof(BackendInfo) == 24 && offsetof(BackendInfo, name) == 8 && offsetof(BackendInfo, rank) == 16 &&
              offsetof(BackendInfo, offers_default_device) == 20 &&
              offsetof(BackendInfo, accepts_unlisted_devices) == 21);
static_assert(sizeof(BackendCallbacks) == 40 && offsetof(BackendCallbacks, on_device_notify) == 8 &&
              offsetof(BackendCallbacks, on_playback_data) == 16 &&
              offsetof(BackendCallbacks, on_capture_data) == 24 && offsetof(BackendCallbacks, on_log) == 32);
static_assert(sizeof(BackendDeviceRecord) == 504 && offsetof(BackendDeviceRecord, name_length) == 1 &&
              offsetof(BackendDeviceRecord, id) == 8 && offsetof(BackendDeviceRecord, name) == 256);
static_assert(sizeof(BackendAudioBuffer) == 24 && offsetof(BackendAudioBuffer, reserved) == 4 &&
              offsetof(BackendAudioBuffer, samples) == 8 && offsetof(BackendAudioBuffer, frames) == 16);

namespace com::velmora::audio {

// The name of a backend result code, as vl3soundbackend_getErrorString answers it ("unknown error" for
// codes without a name). Static text.
const char* sound_backend_error_name(int32_t code);

}  // namespace com::velmora::audio
