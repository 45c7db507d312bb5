// Edits of the plain interface: which server, channel and own-client properties a host may set, passwords
// encoded before they enter an edit, and the flushes that send the edits.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

using Indexes = std::vector<size_t>;

Indexes joined(std::initializer_list<Indexes> parts)
{
    Indexes out;
    for (const Indexes& part : parts) out.insert(out.end(), part.begin(), part.end());
    std::sort(out.begin(), out.end());
    return out;
}

// What a host may change on the connected virtual server; the rest is the server's own bookkeeping.
const Indexes& serverEditable()
{
    static const Indexes indexes = {1,  2,  5,  6,  11, 22, 23, 25, 26, 28, 29, 30, 31, 32, 33,
                                    34, 35, 36, 37, 38, 40, 41, 42, 45, 46, 47, 49, 50, 58, 59,
                                    60, 61, 62, 63, 64, 66, 67, 68, 75, 78, 79, 83, 88, 96};
    return indexes;
}
const Indexes& serverEditableWhole()  // the integer, 64-bit and text setters
{
    static const Indexes indexes = joined({serverEditable(), {95}});
    return indexes;
}
const Indexes& serverEditableText()
{
    static const Indexes indexes = joined({serverEditableWhole(), {13}});
    return indexes;
}

const Indexes& channelEditableInt()
{
    static const Indexes indexes = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 16, 23, 24, 25, 28, 30, 33, 35};
    return indexes;
}
const Indexes& channelEditableUInt64()
{
    static const Indexes indexes = {8};
    return indexes;
}
const Indexes& channelEditableText()
{
    static const Indexes indexes = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 14,
                                    18, 19, 20, 21, 22, 23, 24, 25, 28, 30, 32};
    return indexes;
}

const Indexes& selfEditableInt()
{
    static const Indexes indexes = {1, 5, 6, 7, 10, 15, 38, 39, 41, 53, 55, 57};
    return indexes;
}
const Indexes& selfEditableText()
{
    static const Indexes indexes = joined({selfEditableInt(), {60, 61, 62, 63, 65, 67}});
    return indexes;
}

// 0 for an index of the list, else 1538 with the setter's WARNING.
uint32_t checkEditable(const Indexes& editable, size_t flag, uint64_t connectionId, const char* refusal)
{
    if (std::binary_search(editable.begin(), editable.end(), flag)) return ERROR_ok;
    logging::logMessage(refusal, logging::LogLevel_WARNING, "ClientLib", connectionId);
    return ERROR_parameter_invalid;
}

// Initialisation, then the list, then the connection: a bad index wins over an unknown connection.
template <class Operation>
uint32_t edit(uint64_t connectionId, const Indexes& editable, size_t flag, const char* refusal, Operation&& operation)
{
    if (checked_instance(connectionId) == nullptr) return ERROR_clientlibrary_not_initialised;
    if (const uint32_t refused = checkEditable(editable, flag, connectionId, refusal)) return refused;
    return with_connection(connectionId, operation);
}

// The text a property set keeps for a number written into a text property.
template <class Value>
std::string numberText(const VariablesPrototype& prototype, size_t flag, Value value)
{
    Variables scratch(prototype);
    if constexpr (std::is_same_v<Value, int32_t>) scratch.setVariableAsInt(flag, value);
    else if constexpr (std::is_same_v<Value, uint64_t>) scratch.setVariableAsUInt64(flag, value);
    else scratch.setVariableAsDouble(flag, value);
    return scratch.getVariableAsString(flag);
}

// The server's password enters the edit only in its sent form, whatever setter names it.
template <class Value>
uint32_t setServerNumber(uint64_t connectionId, uint64_t serverId, size_t flag, Value value, const Indexes& editable)
{
    return edit(connectionId, editable, flag, "Setting invalid Server flag", [&](ServerConnectionHandler& handler) {
        if (flag == VIRTUALSERVER_PASSWORD) {
            const std::string text = numberText(virtualServerPrototype(), flag, value);
            return handler.setServerVariableAsString(serverId, flag, handler.encodePassword(text));
        }
        if constexpr (std::is_same_v<Value, int32_t>) return handler.setServerVariableAsInt(serverId, flag, value);
        else if constexpr (std::is_same_v<Value, uint64_t>) return handler.setServerVariableAsUInt64(serverId, flag, value);
        else return handler.setServerVariableAsDouble(serverId, flag, value);
    });
}

// A channel password is stored encoded, and the channel's password flag follows it.
uint32_t setChannelPassword(ServerConnectionHandler& handler, uint64_t channelId, const std::string& password)
{
    const uint32_t error = handler.setChannelVariableAsString(channelId, CHANNEL_PASSWORD, handler.encodePassword(password));
    if (error != ERROR_ok) return error;
    return handler.setChannelVariableAsInt(channelId, CHANNEL_FLAG_PASSWORD, password.empty() ? 0 : 1);
}

}  // namespace

extern "C" {

// ---- Server --------------------------------------------------------------------------------------------------

uint32_t vl3client_setServerVariableAsInt(uint64_t connectionId, uint64_t serverId, size_t flag, int32_t value)
{
    return setServerNumber(connectionId, serverId, flag, value, serverEditableWhole());
}

uint32_t vl3client_setServerVariableAsUInt64(uint64_t connectionId, uint64_t serverId, size_t flag, uint64_t value)
{
    return setServerNumber(connectionId, serverId, flag, value, serverEditableWhole());
}

uint32_t vl3client_setServerVariableAsDouble(uint64_t connectionId, uint64_t serverId, size_t flag, double value)
{
    return setServerNumber(connectionId, serverId, flag, value, serverEditable());
}

uint32_t vl3client_setServerVariableAsString(uint64_t connectionId, uint64_t serverId, size_t flag,
                                             const char* value)
{
    return edit(connectionId, serverEditableText(), flag, "Setting invalid Server flag",
                [&](ServerConnectionHandler& handler) {
                    if (value == nullptr) return uint32_t{ERROR_parameter_invalid};
                    if (flag == VIRTUALSERVER_PASSWORD) {
                        return handler.setServerVariableAsString(serverId, flag, handler.encodePassword(value));
                    }
                    return handler.setServerVariableAsString(serverId, flag, value);
                });
}

uint32_t vl3client_flushServerUpdates(uint64_t connectionId, uint64_t serverId, const char* returnCode)
{
    return with_connection(connectionId,
                           [&](ServerConnectionHandler& h) { return h.flushServerUpdates(serverId, returnCode); });
}

// ---- Channels ------------------------------------------------------------------------------------------------

uint32_t vl3client_setChannelVariableAsInt(uint64_t connectionId, uint64_t channelId, size_t flag, int32_t value)
{
    return edit(connectionId, channelEditableInt(), flag, "Setting invalid flag in setChannelVariableAsInt",
                [&](ServerConnectionHandler& handler) {
                    if (flag != CHANNEL_PASSWORD) return handler.setChannelVariableAsInt(channelId, flag, value);
                    // A number as password is its decimal text, never empty.
                    return setChannelPassword(handler, channelId, std::to_string(value));
                });
}

uint32_t vl3client_setChannelVariableAsUInt64(uint64_t connectionId, uint64_t channelId, size_t flag,
                                              uint64_t value)
{
    return edit(connectionId, channelEditableUInt64(), flag, "Setting invalid flag in setChannelVariableAsUInt64",
                [&](ServerConnectionHandler& h) { return h.setChannelVariableAsUInt64(channelId, flag, value); });
}

uint32_t vl3client_setChannelVariableAsString(uint64_t connectionId, uint64_t channelId, size_t flag,
                                              const char* value)
{
    return edit(connectionId, channelEditableText(), flag,
                "Setting invalid flag in vl3client_setChannelVariableAsString", [&](ServerConnectionHandler& handler) {
                    if (value == nullptr) return uint32_t{ERROR_parameter_invalid};
                    if (flag == CHANNEL_PASSWORD) return setChannelPassword(handler, channelId, value);
                    return handler.setChannelVariableAsString(channelId, flag, value);
                });
}

uint32_t vl3client_flushChannelUpdates(uint64_t connectionId, uint64_t channelId, const char* returnCode)
{
    return with_connection(connectionId,
                           [&](ServerConnectionHandler& h) { return h.flushChannelUpdates(channelId, returnCode); });
}

uint32_t vl3client_flushChannelCreation(uint64_t connectionId, uint64_t parentChannelId, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& h) {
        return h.flushChannelCreation(parentChannelId, returnCode);
    });
}

// ---- Own client ----------------------------------------------------------------------------------------------

uint32_t vl3client_setClientSelfVariableAsInt(uint64_t connectionId, size_t flag, int32_t value)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        if (const uint32_t refused = checkEditable(selfEditableInt(), flag, connectionId,
                                                   "Setting invalid flag in setClientSelfVariableAsInt")) {
            return refused;
        }
        return handler.setClientSelfVariableAsInt(flag, value);
    });
}

uint32_t vl3client_setClientSelfVariableAsString(uint64_t connectionId, size_t flag, const char* value)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        if (const uint32_t refused = checkEditable(selfEditableText(), flag, connectionId,
                                                   "Setting invalid flag in vl3client_setClientSelfVariableAsString")) {
            return refused;
        }
        if (value == nullptr) return uint32_t{ERROR_parameter_invalid};
        return handler.setClientSelfVariableAsString(flag, value);
    });
}

uint32_t vl3client_flushClientSelfUpdates(uint64_t connectionId, const char* returnCode)
{
    return with_connection(connectionId,
                           [&](ServerConnectionHandler& h) { return h.flushClientSelfUpdates(returnCode); });
}

}  // extern "C"
