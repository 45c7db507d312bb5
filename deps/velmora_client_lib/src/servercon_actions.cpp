// The user's requests about the connection and other clients: leaving the server, kicking, muting clients for
// oneself, the own account identity and account data, and finding a channel by its path.
#include <stdexcept>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
// The reason a client gives when it leaves the server itself.
constexpr uint32_t kReasonLeaving = 8;
}  // namespace

// The connection status decides the outcome: with no connection there is an error, an attempt
// still in STATUS_CONNECTING is aborted on the spot, and in any later state the server is sent a
// clientdisconnect. In that last case nothing is torn down here; the result is that of sending the
// command.
uint32_t ServerConnectionHandler::stopConnection(const std::string& message)
{
    // m_audioMutex comes before m_mutex, here and in sendClientMute. Code that holds both must
    // keep this order, or two threads can deadlock.
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    const int32_t status = m_connectStatus.load();
    if (status == STATUS_DISCONNECTED) return ERROR_not_connected;
    if (status == STATUS_CONNECTING) {
        // Nothing to say goodbye to yet: the attempt simply ends.
        abortConnection();
        return ERROR_ok;
    }
    CommandBuilder builder("clientdisconnect");
    // The reason number travels only together with a text; an empty message sends the bare
    // command.
    if (!message.empty()) {
        builder.addParam("reasonid", kReasonLeaving);
        builder.addParam("reasonmsg", message, true);
    }
    return sendCommand(builder, nullptr, nullptr, false, true);
}

// The id list ends at the first 0, so the caller must terminate it. The reason is written once,
// before the loop, and so shares the first group: for ids 5, 9, 0 the first group holds the reason
// and clid 5, the second clid 9. No lock is taken and no status checked here; the caller gets
// whatever sendCommand returns.
uint32_t ServerConnectionHandler::sendClientKick(const uint16_t* clientIds, const std::string& message,
                                                 uint16_t reasonId, const char* returnCode)
{
    CommandBuilder builder("clientkick");
    builder.addParam("reasonid", reasonId);
    builder.addParam("reasonmsg", message, true);
    for (const uint16_t* id = clientIds; id != nullptr && *id != 0; ++id) {
        builder.addParam("clid", *id);
        builder.nextGroup();
    }
    return sendCommand(builder, returnCode, nullptr, false, false);
}

// The model's set of muted clients is changed first, and only clients whose state really changed
// are named to the server. With 5 already muted, a request to mute 5, 7, 7 sends clid 7 once. The
// own client id is skipped.
uint32_t ServerConnectionHandler::sendClientMute(bool mute, size_t count, const uint16_t* clientIds,
                                                 const char* returnCode)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTION_ESTABLISHING) return ERROR_not_connected;
    CommandBuilder builder(mute ? "clientmute" : "clientunmute");
    std::set<uint16_t>& muted = m_model.mutedClients();
    bool named = false;
    for (size_t i = 0; clientIds != nullptr && i < count; ++i) {
        const uint16_t id = clientIds[i];
        if (id == m_clientID) continue;
        if (mute) {
            if (!muted.insert(id).second) continue;
            // Whatever the client is saying now is cut off.
            if (m_pDecodeManager) m_pDecodeManager->reset_client_decoder(m_serverConnectionHandlerID, id, 1);
        } else if (muted.erase(id) == 0) {
            continue;
        }
        builder.addParam("clid", id);
        builder.nextGroup();
        named = true;
        m_modelEvents.onUpdateClientEvent(m_serverConnectionHandlerID, id, 0, "", "");
    }
    // Nothing changed, so no command is sent and returnCode stays unused.
    if (!named) return ERROR_ok;
    return sendCommand(builder, returnCode, nullptr, false, false);
}

// An empty account asks the server to remove the identity, any other one is proved to it. The
// command goes straight to the transport instead of through sendCommand, so no return code is
// attached.
uint32_t ServerConnectionHandler::updateAccountId(const Account_Signing_Text& account)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED || !m_transport) return ERROR_not_connected;
    ChanClients* tree = m_model.chanClients();
    // A plain pointer that does not keep the client alive; it is used only below, while m_mutex is
    // held.
    const Client* own = tree ? tree->find_client(m_clientID).get() : nullptr;
    if (own == nullptr) return ERROR_not_connected;

    CommandBuilder builder("updatemyvlid");
    if (account.empty()) {
        if (own->getVariableAsString(CLIENT_MYVELMORA_ID).empty()) {
            logging::logMessage("try to delete myvlid while no valid myvlid is set - abort", logging::LogLevel_INFO,
                                "SCHandler", m_serverConnectionHandlerID);
            return ERROR_ok;
        }
        builder.addToken("myVelmoraId");
    } else {
        Account_Identity identity;
        if (!readAccount(account, identity)) return ERROR_invalid_myvlid_data;
        const std::shared_ptr<Connection> connection = serverConnection();
        if (!connection) return ERROR_not_connected;
        // The proof can fail by returning false or by throwing. Both become the same error code,
        // so this exception does not reach the caller, and the half-built command is discarded
        // unsent.
        try {
            if (!add_account_identity_proof(builder, identity, *connection)) return ERROR_not_connected;
        } catch (const std::invalid_argument&) {
            return ERROR_not_connected;
        }
    }
    m_transport->sendPacket(std::make_unique<OutgoingCommandPacket>(builder, std::string_view(), m_clientID));
    return ERROR_ok;
}

// The certificate is sent in every update, even when empty. Badges and avatar go along when they
// have a value or when their flag forces them, bit 1 for badges and bit 2 for the avatar: flags 2
// with both texts empty sends an empty avatar and leaves the badges out.
uint32_t ServerConnectionHandler::updateAccountData(const std::string& certificate, const std::string& badges,
                                                    const std::string& avatar, uint32_t flags)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED || !m_transport) return ERROR_not_connected;
    CommandBuilder builder("updatemyvldata");
    builder.addParam("myvl_certificate", certificate, true);
    if ((flags & 1u) != 0 || !badges.empty()) builder.addParam("myvl_signed_badge", badges, true);
    if ((flags & 2u) != 0 || !avatar.empty()) builder.addParam("myvl_avatar", avatar, true);
    m_transport->sendPacket(std::make_unique<OutgoingCommandPacket>(builder, std::string_view(), m_clientID));
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getChannelIDFromPath(const std::string& path, uint64_t& channelId)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;
    // ERROR_ok says only that there was a tree to ask. Whatever it returns for the path is passed
    // on unchecked, and channelId stays untouched when there is no tree.
    channelId = tree->getChannelIDFromPath(path);
    return ERROR_ok;
}

}  // namespace com::velmora
