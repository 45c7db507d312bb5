// The whisper whitelist of a connection, the library-wide input deactivation settings and key activity, and
// the library's log and error texts through the plain interface.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

const char* const kDelayActive = "input_deactivation_delay_active";
const char* const kDelayMilliseconds = "input_deactivation_delay_ms";

// The settings live in the audio layer, which every connection's capture reads; null without one.
audio::Input_Deactivation_Settings* settings_of(ClientLibPrivate& library)
{
    audio::I_Audio* audio = library.audio();
    return audio ? audio->inputDeactivationSettings() : nullptr;
}

// A decimal integer as the standard conversion reads it (leading blanks and a sign, then digits up to the
// first other character); false when there is no digit or the number leaves the signed 32-bit range.
bool read_decimal(const char* text, int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

extern "C" {

// ---- Whisper whitelist -------------------------------------------------------------------------------------

uint32_t vl3client_addToWhisperWhitelist(uint64_t connectionId, uint16_t clientId)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.addToWhisperAllowList(clientId);
    });
}

uint32_t vl3client_removeFromWhisperWhitelist(uint64_t connectionId, uint16_t clientId)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.removeFromWhisperAllowList(clientId);
    });
}

uint32_t vl3client_getWhisperWhitelist(uint64_t connectionId, uint16_t** result)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        try {
            *result = hand_out_ids(handler.getWhisperAllowList());
        } catch (const std::bad_alloc&) {
            *result = nullptr;
            return ERROR_out_of_memory;
        }
        return ERROR_ok;
    });
}

uint32_t vl3client_isInWhisperWhitelist(uint64_t connectionId, uint16_t clientId, int32_t* result)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        *result = handler.isInWhisperAllowList(clientId) ? 1 : 0;
        return ERROR_ok;
    });
}

uint32_t vl3client_setWhisperWhitelist(uint64_t connectionId, const uint16_t* clientIds)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.setWhisperAllowList(clientIds);
    });
}

// ---- Library settings and key activity ---------------------------------------------------------------------

uint32_t vl3client_getLibConfigValue(const char* name, int32_t* result)
{
    if (name == nullptr || result == nullptr) return ERROR_parameter_invalid;
    ClientLibPrivate* library = library_instance();
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    const bool active = std::strcmp(name, kDelayActive) == 0;
    if (!active && std::strcmp(name, kDelayMilliseconds) != 0) return ERROR_parameter_invalid;
    audio::Input_Deactivation_Settings* settings = settings_of(*library);
    if (settings == nullptr) return ERROR_not_implemented;
    // The delay reads back in the 10 ms steps it is kept in.
    *result = active ? (settings->active.load() ? 1 : 0) : settings->delaySteps.load();
    return ERROR_ok;
}

uint32_t vl3client_setLibConfigValue(const char* name, const char* value)
{
    if (name == nullptr) return ERROR_parameter_invalid;
    const bool active = std::strcmp(name, kDelayActive) == 0;
    // An unknown name is refused rather than ignored, so a misspelt setting does not pass for a changed one.
    if (!active && std::strcmp(name, kDelayMilliseconds) != 0) return ERROR_parameter_invalid;
    ClientLibPrivate* library = library_instance();
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    if (value == nullptr) return ERROR_parameter_invalid;
    int32_t milliseconds = 0;
    if (!active && !read_decimal(value, milliseconds)) return ERROR_parameter_invalid;
    audio::Input_Deactivation_Settings* settings = settings_of(*library);
    if (settings == nullptr) return ERROR_not_implemented;
    if (active) {
        settings->active.store(std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0);
    } else {
        settings->delaySteps.store(milliseconds / 10);
    }
    return ERROR_ok;
}

uint32_t vl3client_notifyKeyActivity(void)
{
    ClientLibPrivate* library = library_instance();
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    // A connection without an open capture has nothing to mark (2308); the others still hear of the key.
    for (const auto& handler : library->get_server_connection_handlers()) handler->notifyKeyPressed();
    return ERROR_ok;
}

// ---- Log and error texts -----------------------------------------------------------------------------------

uint32_t vl3client_logMessage(const char* message, int32_t level, const char* channel, uint64_t logId)
{
    // Level 0 (critical) ends the process; that is kept for the library's own broken invariants.
    if (message == nullptr || channel == nullptr) return ERROR_parameter_invalid;
    if (level < logging::LogLevel_ERROR || level > logging::LogLevel_DEVEL) return ERROR_parameter_invalid;
    logging::logMessage(message, level, channel, logId);
    return ERROR_ok;
}

uint32_t vl3client_setLogLevel(int32_t level)
{
    logging::setLogLevel(level);
    return ERROR_ok;
}

uint32_t vl3client_getErrorText(uint32_t errorCode, char** result)
{
    *result = hand_out_text(error_message_of_code(errorCode));
    return ERROR_ok;
}

}  // extern "C"
