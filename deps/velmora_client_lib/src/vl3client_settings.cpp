// The whisper whitelist of a connection, the library-wide input deactivation settings and key activity, and
// the library's log and error texts through the plain interface.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

const char* const kDelayActive = "input_deactivation_delay_active";
const char* const kDelayMilliseconds = "input_deactivation_delay_ms";
// The public keys a host trusts, as 64 hexadecimal digits: the root of the servers' key chains and the key that
// signs server versions. The build ships both; an empty text restores the shipped one.
const char* const kTrustRootKey = "trust_root_key";
const char* const kVersionSigningKey = "version_signing_key";

// 32 bytes from 64 hexadecimal digits (either case); none for anything else.
std::optional<std::array<uint8_t, 32>> read_key(const char* text)
{
    if (std::strlen(text) != 64) return std::nullopt;
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        key[i / 2] = static_cast<uint8_t>(key[i / 2] * 16 + digit);
    }
    return key;
}

// The key settings: 0, 1538 for a value that is neither empty nor a key, 1796 for the trust root while any
// connection exists (its handshake reads the root on a library thread).
uint32_t set_key(ClientLibPrivate& library, bool root, const char* value)
{
    const std::optional<std::array<uint8_t, 32>> key =
        value[0] == '\0' ? std::nullopt : read_key(value);
    if (value[0] != '\0' && !key) return ERROR_parameter_invalid;
    if (!root) {
        set_version_signing_key(key);
        return ERROR_ok;
    }
    if (!library.get_server_connection_handler_ids().empty()) return ERROR_currently_not_possible;
    namespace vl3cert = com::velmora3::vl3cert;
    vl3cert::Trust_Anchor_Settings anchors;
    if (key) std::copy(key->begin(), key->end(), anchors.root.data);
    // The update certificates' root is not this setting's: it stays as it is.
    vl3cert::Key_Pair_Ptr updater;
    vl3cert::Public_Key current;
    if (vl3cert::updater_root(updater) == 0 && updater.get_public_key(current) == 0) {
        std::copy(current.key.data, current.key.data + 32, anchors.updater_root.data);
    }
    vl3cert::apply_trust_anchor_settings(anchors);
    return ERROR_ok;
}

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
    const bool root = std::strcmp(name, kTrustRootKey) == 0;
    if (root || std::strcmp(name, kVersionSigningKey) == 0) {
        ClientLibPrivate* library = library_instance();
        if (library == nullptr) return ERROR_clientlibrary_not_initialised;
        if (value == nullptr) return ERROR_parameter_invalid;
        return set_key(*library, root, value);
    }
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
