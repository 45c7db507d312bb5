// The Windows sound backend's result codes and their names, the texts it gives Windows result codes
// (HRESULTs) and the form of its failure lines. Portable: the system's own message text comes in from the
// caller, so the tables and the fallbacks are the same on every platform.
#pragma once

#include <cstdint>
#include <string>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio::was {

// This backend's own codes beside the generic ones of the plug-in interface.
enum : int32_t {
    WAS_BACKEND_CREATION = -3,  // no name: the backend object could not be made
    WAS_GETTING_AUDIOENDPOINTCOUNT = -102,
    WAS_GETTING_PROPERTY_VAR_NAME = -103,
    WAS_GETTING_PROPERTY_STORE = -104,
    WAS_GETTING_ID = -105,
    WAS_GETTING_AUDIOENDPOINT = -106,
    WAS_GETTING_DEFAULTAUDIOENDPOINT = -107,
    WAS_DEVICE_PERIOD = -108,  // no name: the echo stream's device period could not be read
    WAS_WAIT_FAILED = -110,    // no name: a bounded wait ran out or failed
    WAS_DEVICE_GETBUFFER = -122,
    WAS_DEVICE_ACTIVATE = -123,
    WAS_DEVICE_GETMIXFORMAT = -126,
    WAS_DEVICE_SETHANDLE = -127,
    WAS_GET_CAPTURECLIENT = -128,
    WAS_GET_RENDERCLIENT = -129,
    WAS_GETNEXTPACKETSIZE = -140,
    WAS_GETBUFFER = -141,
    WAS_RELEASEBUFFER = -142,
    WAS_GET_CURRENT_PADDING = -143,
    WAS_INVALID_CONTEXT_ID = -144,
    WAS_SOUND_CHANNEL_COUNT_PROBLEM = -150,
    WAS_SOUND_CONFIG_PROBLEM = -151,
    WAS_UNKNOWN = -501,
    WAS_CALL_OUT_OF_ORDER = -502,
};

// Windows result codes the backend tests for.
enum : uint32_t {
    HR_S_OK = 0,
    HR_S_FALSE = 1,
    HR_E_ACCESSDENIED = 0x80070005u,
    HR_E_NOINTERFACE = 0x80004002u,
    HR_ERROR_GEN_FAILURE = 0x8007001Fu,
    HR_ELEMENT_NOT_FOUND = 0x80070490u,
    HR_AUDCLNT_E_UNSUPPORTED_FORMAT = 0x88890008u,
    HR_AUDCLNT_E_DEVICE_IN_USE = 0x8889000Au,
};

// The name of a code: the generic table first, then this backend's own; "unknown error" when neither knows
// it. Static text.
const char* error_name(int32_t code);

// The fixed text of a DirectSound or audio-client result code; null for any other code.
const char* fixed_hresult_text(uint32_t hr);

// What the system's message for a result code becomes when it has none: "IDispatch error #<n>" for the
// dispatch range 0x80040201-0x8004FFFF, else "Unknown error 0x<HEX>". `system_text` (UTF-8, trailing line
// break already removed) wins when not empty.
std::string com_error_message(uint32_t hr, const std::string& system_text);

// The text of a result code: its fixed text where it has one, else the message followed by " (" and the code
// as a signed decimal number and ")".
std::string hresult_text(uint32_t hr, const std::string& system_text);

// A failed Windows call: "<name of code>: <text> (0x<hex>)", or "<name>: 0x<hex>" when the text is empty. A
// code whose name would be empty is written in decimal.
std::string failure_line(int32_t code, uint32_t hr, const std::string& text);

// "0x" followed by the code in lower-case hexadecimal.
std::string hex_hresult(uint32_t hr);

}  // namespace com::velmora::audio::was
