// Text messages, pokes and tokens from the server, the connection figures it reports (of the own connection, of
// other clients and of itself) and its request for ours, and the queries that read those figures back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_utilities.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {

// Received notifications apply every property they name.
constexpr uint32_t kNotificationMask = 0xFFFF;

// The four kinds of each group of connection properties, in index order.
constexpr uint32_t kKinds = 4;

// Sums the three parts (speech, keepalive, control) of each total group into its total (unsigned 64-bit, wrapping
// like the counters themselves) and combines the two directions' losses of each kind: a + b - a * b.
void completeClientFigures(Variables& figures)
{
    for (size_t first : {CONNECTION_PACKETS_SENT_SPEECH, CONNECTION_BYTES_SENT_SPEECH, CONNECTION_PACKETS_RECEIVED_SPEECH,
                         CONNECTION_BYTES_RECEIVED_SPEECH, CONNECTION_BANDWIDTH_SENT_LAST_SECOND_SPEECH,
                         CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_SPEECH, CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_SPEECH,
                         CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_SPEECH}) {
        int error = 0;
        uint64_t total = 0;
        for (size_t part = 0; part + 1 < kKinds; ++part) total += figures.getVariableAsUInt64(first + part, &error);
        figures.setVariableAsUInt64(first + kKinds - 1, total);
    }
    for (size_t kind = 0; kind < kKinds; ++kind) {
        int error = 0;
        const double a = figures.getVariableAsDouble(CONNECTION_SERVER2CLIENT_PACKETLOSS_SPEECH + kind, &error);
        const double b = figures.getVariableAsDouble(CONNECTION_CLIENT2SERVER_PACKETLOSS_SPEECH + kind, &error);
        figures.setVariableAsDouble(CONNECTION_PACKETLOSS_SPEECH + kind, a + b - a * b);
    }
}

// A rate as an unsigned count: the nearest integer, halves away from zero; 0 for no rate (NaN) and the largest
// value for rates beyond it.
uint64_t roundedRate(double rate)
{
    if (!(rate > 0.0)) return 0;
    const double rounded = std::round(rate);
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// One figure of the own connection as the queries answer it: `isDouble` tells which of the two values holds it.
struct Figure {
    uint32_t error = ERROR_ok;
    bool isDouble = false;
    uint64_t count = 0;
    double value = 0.0;
};

Figure countFigure(uint64_t count) { return {ERROR_ok, false, count, 0.0}; }
Figure valueFigure(double value, uint32_t error = ERROR_ok) { return {error, true, 0, value}; }
Figure notServed() { return {ERROR_parameter_invalid, false, 0, 0.0}; }

// The own connection's figure for `property`, for the unsigned (`doubleQuery` false) or the double query.
Figure ownFigure(Connection& connection, size_t property, bool doubleQuery)
{
    const auto inGroup = [&](size_t first) { return property >= first && property < first + kKinds; };
    const auto kindOf = [&](size_t first) { return static_cast<uint32_t>(property - first); };
    // Count groups answer every kind to the unsigned query and only the total to the double one.
    const auto countOfKind = [&](size_t first, uint64_t count) {
        if (doubleQuery && kindOf(first) != Connection::CATEGORY_TOTAL) return notServed();
        return doubleQuery ? valueFigure(static_cast<double>(count)) : countFigure(count);
    };

    switch (property) {
    case CONNECTION_PING: {
        int32_t ping = 0;
        const auto error = static_cast<uint32_t>(connection.getPing(ping));
        if (doubleQuery) return valueFigure(error == ERROR_ok ? ping : 0, error);
        return {error, false, error == ERROR_ok ? static_cast<uint64_t>(std::max(ping, 0)) : 0, 0.0};
    }
    case CONNECTION_PING_DEVIATION: {
        if (!doubleQuery) return notServed();
        float deviation = 0.0f;
        const auto error = static_cast<uint32_t>(connection.getPingDeviation(deviation));
        return valueFigure(error == ERROR_ok ? deviation : 0.0, error);
    }
    case CONNECTION_CONNECTED_TIME:
        if (doubleQuery) return notServed();
        return countFigure(static_cast<uint64_t>(std::max<int64_t>(connection.getConnectedTime(), 0)));
    case CONNECTION_IDLE_TIME: {
        if (doubleQuery) return notServed();
        uint64_t idle = 0;
        const auto error = static_cast<uint32_t>(connection.getIdleTime(idle));
        return {error, false, error == ERROR_ok ? idle : 0, 0.0};
    }
    case CONNECTION_CLIENT_PORT: {
        if (doubleQuery) return notServed();
        uint32_t port = 0;
        const auto error = static_cast<uint32_t>(connection.getClientPort(port));
        return {error, false, error == ERROR_ok ? port : 0u, 0.0};
    }
    case CONNECTION_SERVER_PORT:
        if (doubleQuery) return notServed();
        return countFigure(connection.getRemotePort());
    default:
        break;
    }

    if (inGroup(CONNECTION_PACKETS_SENT_SPEECH)) {
        return countOfKind(CONNECTION_PACKETS_SENT_SPEECH,
                           connection.getPacketsSent(kindOf(CONNECTION_PACKETS_SENT_SPEECH)));
    }
    if (inGroup(CONNECTION_BYTES_SENT_SPEECH)) {
        return countOfKind(CONNECTION_BYTES_SENT_SPEECH, connection.getBytesSent(kindOf(CONNECTION_BYTES_SENT_SPEECH)));
    }
    if (inGroup(CONNECTION_PACKETS_RECEIVED_SPEECH)) {
        return countOfKind(CONNECTION_PACKETS_RECEIVED_SPEECH,
                           connection.getPacketsReceived(kindOf(CONNECTION_PACKETS_RECEIVED_SPEECH)));
    }
    if (inGroup(CONNECTION_BYTES_RECEIVED_SPEECH)) {
        return countOfKind(CONNECTION_BYTES_RECEIVED_SPEECH,
                           connection.getBytesReceived(kindOf(CONNECTION_BYTES_RECEIVED_SPEECH)));
    }
    if (inGroup(CONNECTION_PACKETLOSS_SPEECH) || inGroup(CONNECTION_SERVER2CLIENT_PACKETLOSS_SPEECH) ||
        inGroup(CONNECTION_CLIENT2SERVER_PACKETLOSS_SPEECH)) {
        if (!doubleQuery) return notServed();
        const uint32_t kind = static_cast<uint32_t>((property - CONNECTION_PACKETLOSS_SPEECH) % kKinds);
        // Server to client: what this side measures of the server's packets; client to server: what the
        // server reports of ours (not known before its first report).
        float measured = 0.0f;
        connection.getPacketLoss(kind, measured);
        if (inGroup(CONNECTION_SERVER2CLIENT_PACKETLOSS_SPEECH)) return valueFigure(measured);
        float reported = 0.0f;
        const auto reportError = static_cast<uint32_t>(connection.getReportedPacketLoss(kind, false, reported));
        if (inGroup(CONNECTION_CLIENT2SERVER_PACKETLOSS_SPEECH)) {
            return valueFigure(reportError == ERROR_ok ? reported : 0.0, reportError);
        }
        // Both directions together, as for other clients; until the server's first report only ours counts.
        const double a = measured;
        const double b = reportError == ERROR_ok ? reported : 0.0;
        return valueFigure(a + b - a * b);
    }
    for (size_t first : {CONNECTION_BANDWIDTH_SENT_LAST_SECOND_SPEECH, CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_SPEECH,
                         CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_SPEECH,
                         CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_SPEECH}) {
        if (!inGroup(first)) continue;
        const bool lastSecond = first == CONNECTION_BANDWIDTH_SENT_LAST_SECOND_SPEECH ||
                                first == CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_SPEECH;
        const bool sent = first == CONNECTION_BANDWIDTH_SENT_LAST_SECOND_SPEECH ||
                          first == CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_SPEECH;
        const Bandwidth_Rates rates = lastSecond ? connection.getBandwidthLastSecond(kindOf(first))
                                                 : connection.getBandwidthLastMinute(kindOf(first));
        return countOfKind(first, sent ? rates.sent : rates.received);
    }
    return notServed();
}

}  // namespace

// ---- Incoming ----------------------------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::onNotifyTextMessage(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    std::lock_guard lock(m_mutex);
    uint64_t hint = 0;
    const uint16_t targetMode = command.getUInt16("targetmode", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    const std::string message = command.getString("msg", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    uint16_t target = 0;
    if (targetMode == 1) {
        target = command.getUInt16("target", hint);
        if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    }
    Invoker invoker;
    if (const uint32_t error = Server_Model_Handlers::readInvoker(command, invoker)) return error;
    if (m_ui && m_ui->onTextMessageEvent) {
        m_ui->onTextMessageEvent(m_serverConnectionHandlerID, targetMode, target, invoker.id, invoker.name.c_str(),
                                 invoker.uniqueID.c_str(), message.c_str());
    }
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyClientPoke(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    std::lock_guard lock(m_mutex);
    Invoker invoker;
    if (const uint32_t error = Server_Model_Handlers::readInvoker(command, invoker)) return error;
    uint64_t hint = 0;
    const std::string message = command.getString("msg", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    if (m_uiRare && m_uiRare->onClientPokeEvent) {
        m_uiRare->onClientPokeEvent(m_serverConnectionHandlerID, invoker.id, invoker.name.c_str(),
                                    invoker.uniqueID.c_str(), message.c_str());
    }
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyConnectionInfo(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    std::lock_guard lock(m_mutex);
    uint64_t hint = 0;
    const uint16_t clientId = command.getUInt16("clid", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    if (clientId == m_clientID) {
        const std::shared_ptr<Connection> connection = serverConnection();
        if (!connection) return ERROR_ok;
        if (const int32_t error = connection->parseConnectionInfo(command)) return static_cast<uint32_t>(error);
    } else {
        // Read into a fresh set first: a value that does not convert leaves the cached figures as they were.
        Variables received(connectionPrototype());
        if (const int error = received.setFromCommand(command, kNotificationMask, toNameValuePair)) {
            return static_cast<uint32_t>(error);
        }
        std::unique_ptr<Variables>& cached = m_clientConnectionInfos[clientId];
        if (!cached) cached = std::make_unique<Variables>(connectionPrototype());
        cached->applyUpdate(received, 0xFFFFFFFFu);
        completeClientFigures(*cached);
    }
    if (m_ui && m_ui->onConnectionInfoEvent) m_ui->onConnectionInfoEvent(m_serverConnectionHandlerID, clientId);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyConnectionInfoRequest(ParameterParser&)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_ok;
    const std::shared_ptr<Connection> connection = serverConnection();
    if (!connection) return ERROR_ok;
    std::string figures;
    if (connection->buildConnectionInfo(figures) != 0) return ERROR_ok;
    CommandBuilder builder("setconnectioninfo");
    builder.addToken(figures);
    sendCommand(builder, nullptr, nullptr, false, false);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyServerConnectionInfo(ParameterParser& command)
{
    std::lock_guard lock(m_mutex);
    if (const int error = m_pConnectionVariables->setFromCommand(command, kNotificationMask, toNameValuePair)) {
        return static_cast<uint32_t>(error);
    }
    if (m_ui && m_ui->onServerConnectionInfoEvent) m_ui->onServerConnectionInfoEvent(m_serverConnectionHandlerID);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::onNotifyChatLoginToken(ParameterParser& command)
{
    return passTokenOn(command, m_ui ? m_ui->onChatLoginTokenEvent : nullptr);
}

uint32_t ServerConnectionHandler::onNotifyAuthenticationToken(ParameterParser& command)
{
    return passTokenOn(command, m_ui ? m_ui->onAuthenticationTokenEvent : nullptr);
}

uint32_t ServerConnectionHandler::passTokenOn(ParameterParser& whole, Token_Callback callback)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTION_ESTABLISHING) return ERROR_not_connected;
    uint64_t hint = 0;
    const std::string token = command.getString("token", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    if (callback) callback(m_serverConnectionHandlerID, token.c_str());
    return ERROR_ok;
}

// ---- Queries -------------------------------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::getConnectionStatus(int32_t& status)
{
    std::lock_guard lock(m_mutex);
    status = m_connectStatus.load();
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::connectionFigure(uint16_t clientId, size_t property, bool doubleQuery,
                                                   uint64_t& count, double& value)
{
    count = 0;
    value = 0.0;
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_not_connected;
    if (!isPropertyOf(connectionPrototype(), property)) return ERROR_parameter_invalid;

    if (clientId != 0 && clientId != m_clientID) {
        const auto cached = m_clientConnectionInfos.find(clientId);
        if (cached != m_clientConnectionInfos.end()) {
            const Variables& figures = *cached->second;
            if (!figures.isVariableSet(property)) return ERROR_currently_not_possible;
            int error = 0;
            if (doubleQuery) {
                value = figures.getVariableAsDouble(property, &error);
            } else {
                count = figures.getVariableAsUInt64(property, &error);
            }
            return static_cast<uint32_t>(error);
        }
        if (!doubleQuery || property != CONNECTION_PING_DEVIATION) return ERROR_no_cached_connection_info;
        // The deviation byte the client's own voice packets carry (three times its deviation in ms).
        ChanClients* tree = m_model.chanClients();
        Client* client = tree ? tree->find_client(clientId).get() : nullptr;
        if (client == nullptr) return ERROR_no_cached_connection_info;
        const uint8_t byte = client->getPingDeviation();
        if (byte == 255) return ERROR_currently_not_possible;
        value = byte / 3.0;
        return ERROR_ok;
    }

    if (property >= CONNECTION_FILETRANSFER_BANDWIDTH_SENT && property <= CONNECTION_FILETRANSFER_BYTES_SENT_TOTAL) {
        if (!m_services.fileManager) return ERROR_currently_not_possible;
        commonlib::Transfer_Rate_Statistics statistics;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const uint32_t error = m_services.fileManager->get_server_statistics(m_serverConnectionHandlerID, now, statistics);
        double rate = 0.0;
        uint64_t bytes = 0;
        bool isRate = true;
        switch (property) {
        case CONNECTION_FILETRANSFER_BANDWIDTH_SENT: rate = statistics.recent_rate.sent; break;
        case CONNECTION_FILETRANSFER_BANDWIDTH_RECEIVED: rate = statistics.recent_rate.received; break;
        case CONNECTION_FILETRANSFER_BYTES_RECEIVED_TOTAL: bytes = statistics.totals.received; isRate = false; break;
        default: bytes = statistics.totals.sent; isRate = false; break;
        }
        // A history younger than a millisecond has no rate yet (NaN): it answers 0.
        if (std::isnan(rate)) rate = 0.0;
        if (doubleQuery) {
            value = isRate ? rate : static_cast<double>(bytes);
        } else {
            count = isRate ? roundedRate(rate) : bytes;
        }
        return error;
    }

    const std::shared_ptr<Connection> connection = serverConnection();
    if (!connection) return ERROR_not_connected;
    const Figure figure = ownFigure(*connection, property, doubleQuery);
    if (figure.error == ERROR_parameter_invalid) return figure.error;
    if (doubleQuery) {
        value = figure.isDouble ? figure.value : static_cast<double>(figure.count);
    } else {
        count = figure.count;
    }
    return figure.error;
}

uint32_t ServerConnectionHandler::getConnectionVariableAsUInt64(uint16_t clientId, size_t property, uint64_t& value)
{
    std::lock_guard lock(m_mutex);
    double unused = 0.0;
    return connectionFigure(clientId, property, false, value, unused);
}

uint32_t ServerConnectionHandler::getConnectionVariableAsDouble(uint16_t clientId, size_t property, double& value)
{
    std::lock_guard lock(m_mutex);
    uint64_t unused = 0;
    return connectionFigure(clientId, property, true, unused, value);
}

uint32_t ServerConnectionHandler::getConnectionVariableAsString(uint16_t clientId, size_t property, std::string& value)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_not_connected;
    if (!isPropertyOf(connectionPrototype(), property)) return ERROR_parameter_invalid;
    if (clientId != 0 && clientId != m_clientID) {
        const auto cached = m_clientConnectionInfos.find(clientId);
        if (cached == m_clientConnectionInfos.end()) return ERROR_no_cached_connection_info;
        if (!cached->second->isVariableSet(property)) return ERROR_currently_not_possible;
        int error = 0;
        value = cached->second->getVariableAsString(property, &error);
        return static_cast<uint32_t>(error);
    }
    const std::shared_ptr<Connection> connection = serverConnection();
    if (!connection) return ERROR_not_connected;
    if (property == CONNECTION_CLIENT_IP) return static_cast<uint32_t>(connection->getClientIpText(value));
    if (property == CONNECTION_SERVER_IP) {
        value = connection->getRemoteAddressText();
        if (value.find(':') != std::string::npos) value = "[" + value + "]";
        return ERROR_ok;
    }
    return ERROR_parameter_invalid;
}

uint32_t ServerConnectionHandler::cleanupConnectionInfo(uint16_t clientId)
{
    std::lock_guard lock(m_mutex);
    if (m_clientConnectionInfos.erase(clientId) == 0) return ERROR_client_invalid_id;
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getServerConnectionVariableAsUInt64(size_t property, uint64_t& value)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_not_connected;
    if (!isPropertyOf(connectionPrototype(), property)) return ERROR_parameter_invalid;
    int error = 0;
    value = m_pConnectionVariables->getVariableAsUInt64(property, &error);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getServerConnectionVariableAsFloat(size_t property, float& value)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_not_connected;
    if (!isPropertyOf(connectionPrototype(), property)) return ERROR_parameter_invalid;
    int error = 0;
    value = static_cast<float>(m_pConnectionVariables->getVariableAsDouble(property, &error));
    return ERROR_ok;
}

}  // namespace com::velmora
