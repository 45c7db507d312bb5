/*
 * Maps backend result codes to fixed names through one stateless switch, so it can be called from
 * any thread and the returned literal is never freed.
 */
#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio {

const char* sound_backend_error_name(int32_t code)
{
    switch (code) {
    case SOUNDBACKEND_OK: return "OK";
    case SOUNDBACKEND_OS_ERROR: return "OS_ERROR";
    case SOUNDBACKEND_NOTSUPPORTED: return "NOTSUPPORTED";
    case SOUNDBACKEND_UNKNOWN_DEVICETYPE: return "UNKNOWN_DEVICETYPE";
    case SOUNDBACKEND_INIT_IMPL: return "INIT_IMPL";
    case SOUNDBACKEND_INVALID_PARAM: return "INVALID_PARAM";
    case SOUNDBACKEND_NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case SOUNDBACKEND_NOT_CONNECTED: return "NOT_CONNECTED";
    case SOUNDBACKEND_NOT_INITIALIZED_YET: return "NOT_INITIALIZED_YET";
    case SOUNDBACKEND_DEVICE_ALREADY_OPEN: return "DEVICE_ALREADY_OPEN";
    case SOUNDBACKEND_DEVICE_NOT_OPEN: return "DEVICE_NOT_OPEN";
    case SOUNDBACKEND_GETTING_DEVICE: return "GETTING_DEVICE";
    case SOUNDBACKEND_DEVICE_INITIALIZE: return "DEVICE_INITIALIZE";
    case SOUNDBACKEND_START: return "START";
    case SOUNDBACKEND_ALREADY_STARTED: return "ALREADY_STARTED";
    case SOUNDBACKEND_NOT_STARTED: return "NOT_STARTED";
    case SOUNDBACKEND_STOP: return "STOP";
    case SOUNDBACKEND_ALREADY_STOPPED: return "ALREADY_STOPPED";
    case SOUNDBACKEND_ECHO_DEV_NOT_OPEN: return "ECHO_DEV_NOT_OPEN";
    case SOUNDBACKEND: return "SOUNDBACKEND";
    // Codes declared without a name land here too: DEVICE_BUSY (-16), WRONG_OPEN_ID (-144) and
    // PERMISSIONS (-2572), as does any value outside the enum, such as 7. The answer is therefore
    // never null and can be put into a log line unchecked.
    default: return "unknown error";
    }
}

}  // namespace com::velmora::audio
