// The server connection handler as the host of its relay handlers.
#include "velmora_client_lib/src/serverconnectionhandler.h"

#include "velmora_common_lib/src/connection.h"

namespace com::velmora {

// Gives relay handlers a narrow view of the owning ServerConnectionHandler: each method forwards
// to m_owner. The accessors that return a member directly take no lock. Code that needs several
// values to stay consistent holds handlerMutex(), which is the owner's own m_mutex; being
// recursive, it may be locked again by the same thread.
uint64_t ServerConnectionHandler::Relay_Host::handlerID() const { return m_owner.m_serverConnectionHandlerID; }

int32_t ServerConnectionHandler::Relay_Host::connectStatus() const { return m_owner.m_connectStatus.load(); }

std::recursive_mutex& ServerConnectionHandler::Relay_Host::handlerMutex() { return m_owner.m_mutex; }

ChanClients* ServerConnectionHandler::Relay_Host::chanClients() { return m_owner.m_model.chanClients(); }

clientlib::I_File_Manager* ServerConnectionHandler::Relay_Host::fileManager() { return m_owner.m_services.fileManager; }

std::string ServerConnectionHandler::Relay_Host::serverAddressText()
{
    // The local shared_ptr keeps the connection alive while its address is read. Without a
    // connection the text is empty.
    const std::shared_ptr<Connection> connection = m_owner.serverConnection();
    return connection ? connection->getRemoteAddressText() : std::string();
}

uint32_t ServerConnectionHandler::Relay_Host::sendCommand(const CommandBuilder& command, const char* returnCode)
{
    return m_owner.sendCommand(command, returnCode, nullptr, false, false);
}

clientlib::Json_Return_Code_Manager& ServerConnectionHandler::Relay_Host::returnCodeManager()
{
    return m_owner.m_returnCodeManager;
}

bool ServerConnectionHandler::Relay_Host::requestUserSubscriptionInfo(const std::string& requestData)
{
    return m_owner.request_user_subscription_info(requestData);
}

}  // namespace com::velmora
