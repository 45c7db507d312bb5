// The server's "error" answer, its server property notifications and the transport's pseudo-commands.
#include <cmath>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/src/servercon_utilities.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";

}  // namespace

uint32_t ServerConnectionHandler::applyServerProperties(ParameterParser& command)
{
    return static_cast<uint32_t>(m_pcurServerVariables->setFromCommand(
        command, 0xFFFF, server_variables_input_transform(m_serverProtocolVersion)));
}

uint32_t ServerConnectionHandler::onError(ParameterParser& command)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    uint64_t hint = 0;
    const uint32_t id = command.getUInt32("id", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    const std::string message = command.getString("msg", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());

    std::optional<std::string> callerCode;
    if (const auto returnCode = command.getOptionalString("return_code", hint)) {
        const std::string& code = *returnCode;
        if (code.size() >= 2 && code[0] == '_' && code[1] == '_') {
            const size_t separator = code.find('_', 2);
            if (separator == std::string::npos) return ERROR_parameter_invalid;
            std::error_code parseError;
            const uint16_t number = textToU16(code.substr(2, separator - 2), parseError, 10);
            if (parseError) return ERROR_parameter_invalid;
            const auto pending = m_pendingSelfUpdates.find(number);
            if (pending == m_pendingSelfUpdates.end()) return ERROR_parameter_invalid;
            if (id != 0) {
                // Refused: the properties it named go back to what the server last accepted, so the next flush
                // sends them again wherever the own values still differ.
                bool parsed = false;
                ParameterParser stored(pending->second, parsed);
                if (!parsed) return ERROR_parameter_invalid;
                const VariablesPrototype& prototype = m_pClientSelfVariables->prototype();
                for (uint32_t i = 0; i < stored.paramCount(); ++i) {
                    const size_t property = prototype.getVariableIndex(StringRef(stored.keyAt(i)));
                    if (property == Variables::kNoIndex) continue;
                    const int copyError = m_pClientSelfSentVariables->setVariableAsString(
                        property, m_pClientSelfConfirmedVariables->getVariableAsString(property));
                    if (copyError != 0) return static_cast<uint32_t>(copyError);
                }
            } else {
                const int applyError =
                    m_pClientSelfConfirmedVariables->setFromCommand(pending->second, 0xFFFFFFFFu, toNameValuePair);
                if (applyError != 0) return static_cast<uint32_t>(applyError);
            }
            m_pendingSelfUpdates.erase(pending);
            const std::string rest = code.substr(separator + 1);
            if (!rest.empty()) {
                callerCode = rest;
            } else if (id == 0) {
                return ERROR_ok;
            }
        } else {
            callerCode = code;
        }
    }
    uint64_t optionalHint = 0;
    const std::optional<std::string> extraMessage = command.getOptionalString("extra_msg", optionalHint);
    const std::optional<uint32_t> failedPermission = command.getOptionalUInt32("failed_permid");

    if (callerCode && m_returnCodeManager.contains(*callerCode)) {
        m_returnCodeManager.complete(*callerCode, id, message, nlohmann::json());
    }
    const char* codeText = callerCode ? callerCode->c_str() : nullptr;
    if (extraMessage) {
        if (m_ui && m_ui->onServerErrorEvent) {
            m_ui->onServerErrorEvent(m_serverConnectionHandlerID, message.c_str(), id, codeText, extraMessage->c_str());
        }
    } else if (failedPermission) {
        if (m_uiRare && m_uiRare->onServerPermissionErrorEvent) {
            m_uiRare->onServerPermissionErrorEvent(m_serverConnectionHandlerID, message.c_str(), id, codeText,
                                                   *failedPermission);
        }
    } else if (id != ERROR_command_not_found) {
        if (m_ui && m_ui->onServerErrorEvent) {
            m_ui->onServerErrorEvent(m_serverConnectionHandlerID, message.c_str(), id, codeText, nullptr);
        }
    }

    if (m_connectStatus.load() == STATUS_CONNECTING) {
        // The server refused the connection attempt: the host hears why, not a plain disconnect.
        abortConnecting(id != 0 ? id : ERROR_failed_connection_initialisation);
    }
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyServerEdited(ParameterParser& command)
{
    std::lock_guard audioLock(m_audioMutex);
    std::unique_lock lock(m_mutex);
    uint64_t hint = 0;
    const uint16_t invokerId = command.getUInt16("invokerid", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    const std::string invokerName = command.getString("invokername", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    std::string invokerUid;
    if (invokerId != 0) {
        invokerUid = command.getString("invokeruid", hint);
        if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    }
    int readError = 0;
    const double before =
        m_pcurServerVariables->getVariableAsDouble(VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, &readError);
    if (const uint32_t error = applyServerProperties(command)) return error;
    const double after =
        m_pcurServerVariables->getVariableAsDouble(VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, &readError);
    lock.unlock();

    const bool changed = std::isnan(before) || std::isnan(after) || before != after;
    if (changed && m_pPlayBack) {
        m_pPlayBack->setPrioritySpeakerDimmModificator(m_serverConnectionHandlerID, static_cast<float>(after));
    }
    if (m_ui && m_ui->onServerEditedEvent) {
        m_ui->onServerEditedEvent(m_serverConnectionHandlerID, invokerId, invokerName.c_str(), invokerUid.c_str());
    }
    // The notification carries only what changed; the full set follows the request.
    sendCommand(CommandBuilder("servergetvariables"), nullptr, nullptr, false, false);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyServerUpdated(ParameterParser& command)
{
    std::lock_guard lock(m_mutex);
    if (const uint32_t error = applyServerProperties(command)) return error;
    if (m_ui && m_ui->onServerPropertiesUpdatedEvent) m_ui->onServerPropertiesUpdatedEvent(m_serverConnectionHandlerID);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onSetWhisperList(ParameterParser&) { return ERROR_ok; }

uint32_t ServerConnectionHandler::onConnectionLost(ParameterParser&)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    endConnection(ERROR_connection_lost);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onDisconnected(ParameterParser&)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    // The server never answered the goodbye with the own client leaving: the stop ends the connection all the
    // same, as asked and without an error.
    if (m_disconnectSent) endConnection(ERROR_ok);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onConnectFailed(ParameterParser& command)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() == STATUS_DISCONNECTED) return ERROR_ok;
    uint64_t hint = 0;
    const uint32_t status = command.getUInt32("status", hint);
    endConnection(status);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNewIp(ParameterParser&)
{
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<Connection> connection = serverConnection();
    if (connection) logWarning("Server changed IP, new IP: " + connection->getRemoteAddressText());
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onTimerEvent(ParameterParser&)
{
    ++m_timerEventCounter;
    if (m_timerEventCounter % 10 == 0) flushClientSelfUpdates(nullptr);
    return ERROR_ok;
}

}  // namespace com::velmora
