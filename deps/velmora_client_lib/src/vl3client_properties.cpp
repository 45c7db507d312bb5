// Reads of the plain interface: the connected server's, the channels', the clients' and the own client's
// properties, connection figures, the server's protocol version and a decoder counter; and the fixed name
// tables of the four property sets.
#include <limits>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

// A text read handed out only when the read succeeded.
template <class Read>
uint32_t readText(uint64_t connectionId, char** result, Read&& read)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        std::string value;
        const uint32_t error = read(handler, value);
        if (error == ERROR_ok) *result = hand_out_text(value);
        return error;
    });
}

// A number read written only when the read succeeded.
template <class Value, class Read>
uint32_t readNumber(uint64_t connectionId, Value* result, Read&& read)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        Value value{};
        const uint32_t error = read(handler, value);
        if (error == ERROR_ok) *result = value;
        return error;
    });
}

// Connection figures: once the connection is found the result holds 0 unless a value is answered.
template <class Value, class Read>
uint32_t readFigure(uint64_t connectionId, Value* result, Read&& read)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        Value value{};
        const uint32_t error = read(handler, value);
        *result = error == ERROR_ok ? value : Value{};
        return error;
    });
}

uint32_t propertyFlag(const VariablesPrototype& set, const char* name, size_t* result)
{
    if (checked_instance(std::nullopt) == nullptr) return ERROR_clientlibrary_not_initialised;
    const size_t index = name != nullptr ? set.getVariableIndex(StringRef(std::string_view(name)))
                                         : Variables::kNoIndex;
    if (index == Variables::kNoIndex) {
        *result = std::numeric_limits<size_t>::max();
        return ERROR_parameter_convert;
    }
    *result = index;
    return ERROR_ok;
}

uint32_t propertyName(const VariablesPrototype& set, size_t index, char** result)
{
    if (checked_instance(std::nullopt) == nullptr) return ERROR_clientlibrary_not_initialised;
    const std::string_view name = set.getVariableName(index).view();
    if (name.empty()) return ERROR_parameter_convert;
    *result = hand_out_text(std::string(name));
    return ERROR_ok;
}

}  // namespace

extern "C" {

// ---- Server, channels, clients -------------------------------------------------------------------------------

uint32_t vl3client_getServerVariableAsInt(uint64_t connectionId, size_t flag, int32_t* result)
{
    return readNumber(connectionId, result,
                      [&](ServerConnectionHandler& h, int32_t& v) { return h.getServerVariableAsInt(flag, v); });
}

uint32_t vl3client_getServerVariableAsUInt64(uint64_t connectionId, size_t flag, uint64_t* result)
{
    return readNumber(connectionId, result,
                      [&](ServerConnectionHandler& h, uint64_t& v) { return h.getServerVariableAsUInt64(flag, v); });
}

uint32_t vl3client_getServerVariableAsString(uint64_t connectionId, size_t flag, char** result)
{
    return readText(connectionId, result,
                    [&](ServerConnectionHandler& h, std::string& v) { return h.getServerVariableAsString(flag, v); });
}

uint32_t vl3client_getChannelVariableAsInt(uint64_t connectionId, uint64_t channelId, size_t flag, int32_t* result)
{
    return readNumber(connectionId, result, [&](ServerConnectionHandler& h, int32_t& v) {
        return h.getChannelVariableAsInt(channelId, flag, v);
    });
}

uint32_t vl3client_getChannelVariableAsUInt64(uint64_t connectionId, uint64_t channelId, size_t flag,
                                              uint64_t* result)
{
    return readNumber(connectionId, result, [&](ServerConnectionHandler& h, uint64_t& v) {
        return h.getChannelVariableAsUInt64(channelId, flag, v);
    });
}

uint32_t vl3client_getChannelVariableAsString(uint64_t connectionId, uint64_t channelId, size_t flag, char** result)
{
    return readText(connectionId, result, [&](ServerConnectionHandler& h, std::string& v) {
        return h.getChannelVariableAsString(channelId, flag, v);
    });
}

uint32_t vl3client_getClientVariableAsInt(uint64_t connectionId, uint16_t clientId, size_t flag, int32_t* result)
{
    return readNumber(connectionId, result, [&](ServerConnectionHandler& h, int32_t& v) {
        return h.getClientVariableAsInt(clientId, flag, v);
    });
}

uint32_t vl3client_getClientVariableAsUInt64(uint64_t connectionId, uint16_t clientId, size_t flag,
                                             uint64_t* result)
{
    return readNumber(connectionId, result, [&](ServerConnectionHandler& h, uint64_t& v) {
        return h.getClientVariableAsUInt64(clientId, flag, v);
    });
}

uint32_t vl3client_getClientVariableAsString(uint64_t connectionId, uint16_t clientId, size_t flag, char** result)
{
    // The heap copy is made straight from the client's set while the connection's lock keeps it in place.
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.getClientVariableAsString(clientId, flag,
                                                 [&](StringRef text) { *result = hand_out_text(text); });
    });
}

uint32_t vl3client_getClientSelfVariableAsInt(uint64_t connectionId, size_t flag, int32_t* result)
{
    return readNumber(connectionId, result,
                      [&](ServerConnectionHandler& h, int32_t& v) { return h.getClientSelfVariableAsInt(flag, v); });
}

uint32_t vl3client_getClientSelfVariableAsString(uint64_t connectionId, size_t flag, char** result)
{
    return readText(connectionId, result, [&](ServerConnectionHandler& h, std::string& v) {
        return h.getClientSelfVariableAsString(flag, v);
    });
}

// ---- Connection figures --------------------------------------------------------------------------------------

uint32_t vl3client_getConnectionVariableAsUInt64(uint64_t connectionId, uint16_t clientId, size_t flag,
                                                 uint64_t* result)
{
    return readFigure(connectionId, result, [&](ServerConnectionHandler& h, uint64_t& v) {
        return h.getConnectionVariableAsUInt64(clientId, flag, v);
    });
}

uint32_t vl3client_getConnectionVariableAsDouble(uint64_t connectionId, uint16_t clientId, size_t flag,
                                                 double* result)
{
    return readFigure(connectionId, result, [&](ServerConnectionHandler& h, double& v) {
        return h.getConnectionVariableAsDouble(clientId, flag, v);
    });
}

uint32_t vl3client_getConnectionVariableAsString(uint64_t connectionId, uint16_t clientId, size_t flag,
                                                 char** result)
{
    return readText(connectionId, result, [&](ServerConnectionHandler& h, std::string& v) {
        return h.getConnectionVariableAsString(clientId, flag, v);
    });
}

uint32_t vl3client_getServerConnectionVariableAsUInt64(uint64_t connectionId, size_t flag, uint64_t* result)
{
    return readNumber(connectionId, result, [&](ServerConnectionHandler& h, uint64_t& v) {
        return h.getServerConnectionVariableAsUInt64(flag, v);
    });
}

uint32_t vl3client_getServerConnectionVariableAsDouble(uint64_t connectionId, size_t flag, float* result)
{
    return readNumber(connectionId, result, [&](ServerConnectionHandler& h, float& v) {
        return h.getServerConnectionVariableAsFloat(flag, v);
    });
}

uint32_t vl3client_cleanUpConnectionInfo(uint64_t connectionId, uint16_t clientId)
{
    return with_connection(connectionId,
                           [&](ServerConnectionHandler& h) { return h.cleanupConnectionInfo(clientId); });
}

uint32_t vl3client_getServerProtocolVersion(uint64_t connectionId, int32_t* result)
{
    // Asked often by the bridge while it builds its views: no warning without a library.
    ClientLibPrivate* library = library_instance();
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    uint32_t error = ERROR_ok;
    const auto handler = library->get_server_connection_handler(connectionId, error);
    if (!handler) return error;
    *result = handler->getServerProtocolVersion();
    return ERROR_ok;
}

uint32_t vl3client_getDecoderStatistic(uint64_t connectionId, uint16_t clientId, const char* name, int32_t* result)
{
    ClientLibPrivate* library = checked_instance(connectionId);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    if (name == nullptr) return ERROR_parameter_invalid;
    audio::I_Audio* audio = library->audio_layer();
    audio::I_Playback_Side* playback = audio != nullptr ? audio->playbackSide() : nullptr;
    if (playback == nullptr) return ERROR_sound_no_playback_device_available;
    int32_t value = 0;
    const uint32_t error = playback->getDecoderStatistic(connectionId, clientId, name, value);
    if (error == ERROR_ok) *result = value;
    return error;
}

// ---- Names and indexes ---------------------------------------------------------------------------------------

uint32_t vl3client_getClientPropertyFlag(const char* name, size_t* result)
{
    return propertyFlag(clientPrototype(), name, result);
}

uint32_t vl3client_getChannelPropertyFlag(const char* name, size_t* result)
{
    return propertyFlag(channelPrototype(), name, result);
}

uint32_t vl3client_getServerPropertyFlag(const char* name, size_t* result)
{
    return propertyFlag(virtualServerPrototype(), name, result);
}

uint32_t vl3client_getConnectionPropertyFlag(const char* name, size_t* result)
{
    return propertyFlag(connectionPrototype(), name, result);
}

uint32_t vl3client_getClientPropertyName(size_t flag, char** result)
{
    return propertyName(clientPrototype(), flag, result);
}

uint32_t vl3client_getChannelPropertyName(size_t flag, char** result)
{
    return propertyName(channelPrototype(), flag, result);
}

uint32_t vl3client_getServerPropertyName(size_t flag, char** result)
{
    return propertyName(virtualServerPrototype(), flag, result);
}

uint32_t vl3client_getConnectionPropertyName(size_t flag, char** result)
{
    return propertyName(connectionPrototype(), flag, result);
}

uint32_t vl3client_unescapeCommandValue(const char* text, char** result)
{
    if (text == nullptr) return ERROR_parameter_invalid;
    *result = hand_out_text(unescapeCommandValue(text));
    return ERROR_ok;
}

uint32_t vl3client_setHiddenFunctions(const ClientUIFunctionsHidden* functions)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    if (functions == nullptr) return ERROR_parameter_invalid;
    library->set_hidden_functions(*functions);
    return ERROR_ok;
}

}  // extern "C"
