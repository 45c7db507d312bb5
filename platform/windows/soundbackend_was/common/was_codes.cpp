#include "windows/soundbackend_was/common/was_codes.h"

#include <cstdio>

namespace com::velmora::audio::was {

namespace {

const char* own_error_name(int32_t code)
{
    switch (code) {
    case WAS_GETTING_AUDIOENDPOINTCOUNT: return "GETTING_AUDIOENDPOINTCOUNT";
    case WAS_GETTING_PROPERTY_VAR_NAME: return "GETTING_PROPERTY_VAR_NAME";
    case WAS_GETTING_PROPERTY_STORE: return "GETTING_PROPERTY_STORE";
    case WAS_GETTING_ID: return "GETTING_ID";
    case WAS_GETTING_AUDIOENDPOINT: return "GETTING_AUDIOENDPOINT";
    case WAS_GETTING_DEFAULTAUDIOENDPOINT: return "GETTING_DEFAULTAUDIOENDPOINT";
    case WAS_DEVICE_GETBUFFER: return "DEVICE_GETBUFFER";
    case WAS_DEVICE_ACTIVATE: return "DEVICE_ACTIVATE";
    case WAS_DEVICE_GETMIXFORMAT: return "DEVICE_GETMIXFORMAT";
    case WAS_DEVICE_SETHANDLE: return "DEVICE_SETHANDLE";
    case WAS_GET_CAPTURECLIENT: return "GET_CAPTURECLIENT";
    case WAS_GET_RENDERCLIENT: return "GET_RENDERCLIENT";
    case WAS_GETNEXTPACKETSIZE: return "GETNEXTPACKETSIZE";
    case WAS_GETBUFFER: return "GETBUFFER";
    case WAS_RELEASEBUFFER: return "RELEASEBUFFER";
    case WAS_GET_CURRENT_PADDING: return "GET_CURRENT_PADDING";
    case WAS_INVALID_CONTEXT_ID: return "INVALID_CONTEXT_ID";
    case WAS_SOUND_CHANNEL_COUNT_PROBLEM: return "SOUND_CHANNEL_COUNT_PROBLEM";
    case WAS_SOUND_CONFIG_PROBLEM: return "SOUND_CONFIG_PROBLEM";
    case WAS_UNKNOWN: return "UNKNOWN";
    case WAS_CALL_OUT_OF_ORDER: return "CALL_OUT_OF_ORDER";
    default: return nullptr;
    }
}

const char* const kAudioClientNames[] = {
    "AUDCLNT_E_NOT_INITIALIZED",        "AUDCLNT_E_ALREADY_INITIALIZED",
    "AUDCLNT_E_WRONG_ENDPOINT_TYPE",    "AUDCLNT_E_DEVICE_INVALIDATED",
    "AUDCLNT_E_NOT_STOPPED",            "AUDCLNT_E_BUFFER_TOO_LARGE",
    "AUDCLNT_E_OUT_OF_ORDER",           "AUDCLNT_E_UNSUPPORTED_FORMAT",
    "AUDCLNT_E_INVALID_SIZE",           "AUDCLNT_E_DEVICE_IN_USE",
    "AUDCLNT_E_BUFFER_OPERATION_PENDING", "AUDCLNT_E_THREAD_NOT_REGISTERED",
    "AUDCLNT_E_NO_SINGLE_PROCESS",      "AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED",
    "AUDCLNT_E_ENDPOINT_CREATE_FAILED", "AUDCLNT_E_SERVICE_NOT_RUNNING",
    "AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED", "AUDCLNT_E_EXCLUSIVE_MODE_ONLY",
    "AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL", "AUDCLNT_E_EVENTHANDLE_NOT_SET",
    "AUDCLNT_E_INCORRECT_BUFFER_SIZE",  "AUDCLNT_E_BUFFER_SIZE_ERROR",
    "AUDCLNT_E_CPUUSAGE_EXCEEDED",
};

}  // namespace

const char* error_name(int32_t code)
{
    const char* generic = sound_backend_error_name(code);
    if (std::string(generic) != "unknown error") return generic;
    const char* own = own_error_name(code);
    return own ? own : generic;
}

const char* fixed_hresult_text(uint32_t hr)
{
    switch (hr) {
    case 0x8878001Eu: return "The requested control is not available";
    case 0x88780032u: return "The call is not valid for the current state of this object";
    case 0x88780046u: return "The function requires a higher priority level";
    case 0x88780064u: return "The specified wave format is not supported";
    case 0x88780078u: return "No sound driver is available for use";
    case 0x88780096u: return "Buffer memory has been lost, and must be restored";
    case 0x887800A0u: return "Another dsound app has focus, preventing this call from succeeding";
    case 0x887800AAu: return "This object has not been initialized";
    case 0x887800BEu: return "Attempted to use DirectSound 8+ functionality on an older DirectSound object";
    default: break;
    }
    if (hr >= 0x88890001u && hr <= 0x88890017u) return kAudioClientNames[hr - 0x88890001u];
    return nullptr;
}

std::string com_error_message(uint32_t hr, const std::string& system_text)
{
    if (!system_text.empty()) return system_text;
    char text[64];
    if (hr >= 0x80040201u && hr <= 0x8004FFFFu)
        std::snprintf(text, sizeof text, "IDispatch error #%d", static_cast<int>(hr - 0x80040200u));
    else
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(hr));
    return text;
}

std::string hresult_text(uint32_t hr, const std::string& system_text)
{
    if (const char* fixed = fixed_hresult_text(hr)) return fixed;
    return com_error_message(hr, system_text) + " (" + std::to_string(static_cast<int32_t>(hr)) + ")";
}

std::string hex_hresult(uint32_t hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(hr));
    return text;
}

std::string failure_line(int32_t code, uint32_t hr, const std::string& text)
{
    std::string name = error_name(code);
    if (name.empty()) name = std::to_string(code);
    if (text.empty()) return name + ": " + hex_hresult(hr);
    return name + ": " + text + " (" + hex_hresult(hr) + ")";
}

}  // namespace com::velmora::audio::was
