// The connection's requests to the account side's integration service: the user's subscription info (stored
// in the own client's properties and asked for again while it is not ready) and the user's integration types
// (sent to the server). Answers come on the account side's thread and may come after the handler is gone.
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/background_subscriptions.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/hideous_callbacks.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";
}  // namespace

// Every answer and the retry hold a token of the handler's alive check and give it back only once they are done
// with the handler, so that the handler's destructor waits for one under way. An answer that never comes (no
// account side, or one that drops it) and a retry that a newer one replaces give their token back when they
// are dropped.

bool ServerConnectionHandler::request_user_subscription_info(const std::string& requestData)
{
    const auto token = hold();
    return interfaces::account_callbacks_instance().request_user_subscription_info(
        requestData, [this, token, requestData](const std::string& info, uint32_t retrySeconds) {
            token->run([&] { onSubscriptionInfo(requestData, info, retrySeconds); });
        });
}

void ServerConnectionHandler::onSubscriptionInfo(const std::string& requestData, const std::string& info,
                                                 uint32_t retrySeconds)
{
    if (m_connectStatus.load() <= STATUS_CONNECTING) {
        logWarning("wrong connection status for integration subscription reply");
        return;
    }
    if (!info.empty()) {
        setClientSelfVariableAsString(CLIENT_ACTIVE_INTEGRATIONS_INFO, info);
        flushClientSelfUpdates(nullptr);
    }
    if (retrySeconds == 0) return;
    logging::logMessage("subscription info not present yet - next request in " + std::to_string(retrySeconds) +
                            " seconds",
                        logging::LogLevel_INFO, kChannel, m_serverConnectionHandlerID);
    if (!m_pBackgroundSubscriptions) {
        logWarning("no background context for the subscription info retry, dropped");
        return;
    }
    // The retry has its own token, so that it finds out whether the handler still lives when it fires.
    const auto retryToken = hold();
    m_pBackgroundSubscriptions->schedule(retrySeconds, [this, retryToken, requestData] {
        retryToken->run([&] { request_user_subscription_info(requestData); });
    });
}

void ServerConnectionHandler::check_integration_status()
{
    const auto token = hold();
    interfaces::account_callbacks_instance().get_serialized_user_integration_types(
        [this, token](const std::string& types) { token->run([&] { onIntegrationTypes(types); }); });
}

void ServerConnectionHandler::onIntegrationTypes(const std::string& types)
{
    if (types.empty()) return;
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) {
        logging::logMessage("integration types arrived while not connected, not sent", logging::LogLevel_DEBUG,
                            kChannel, m_serverConnectionHandlerID);
        return;
    }
    CommandBuilder command("newintegrationrequestdata");
    command.addParam("client_integration", types, true);
    sendCommand(command, nullptr, nullptr, false, false);
}

}  // namespace com::velmora
