// Construction, property sets, connection start and end of the server connection handler.
#include "velmora_client_lib/src/serverconnectionhandler.h"

#include <stdexcept>

#include <openssl/crypto.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/servercon_utilities.h"
#include "velmora_common_lib/src/background_action_observer.h"
#include "velmora_common_lib/src/background_subscriptions.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/net/udpsockets.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"
#include "velmora_common_lib/src/version_store.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";
// The platform this library reports in client_platform.
constexpr const char* kClientPlatform = "Linux";
}  // namespace

// Everything a packet handler may touch is built before the transport, because the transport
// delivers on its own threads from the moment it exists. A start without sockets stops half-way
// with an error in result; such an object was never registered with the file manager, and the
// destructor copes with that.
ServerConnectionHandler::ServerConnectionHandler(uint64_t id, const ClientUIFunctions* ui,
                                                 const ClientUIFunctionsRare* uiRare,
                                                 const ClientUIFunctionsHidden* uiHidden,
                                                 RandomNumberVLPWrapper& random, int32_t localPort,
                                                 const std::set<std::string>& forwardedCommands,
                                                 Server_Connection_Services services, uint32_t& result)
    : m_serverConnectionHandlerID(id),
      m_ui(ui),
      m_uiRare(uiRare),
      m_uiHidden(uiHidden),
      m_random(random),
      m_services(std::move(services)),
      m_forwardedCommands(forwardedCommands)
{
    m_commandParsers.max_load_factor(1.0f);
    m_payloadHandlers.max_load_factor(1.0f);
    if (m_services.streamCommandHandler) {
        // The callback stays an empty std::function when the host has no JSON entry. Calling an
        // empty one throws, so the receiver has to test it first. The lambda captures the host's
        // function pointer and not this handler.
        std::function<void(const char*)> hostCallback;
        if (m_ui && m_ui->onJsonMessageEvent) {
            auto* entry = m_ui->onJsonMessageEvent;
            hostCallback = [entry](const char* text) { entry(text); };
        }
        // The factory receives a handler that is still being built: the property sets, the
        // handshake and the transport are null at this point. It may keep the reference, but must
        // not use those parts yet.
        m_streamCommandHandler = m_services.streamCommandHandler(*this, hostCallback, m_services.screenshare);
    }
    // The property accessors dereference these sets without a null check, so the sets have to
    // exist before the transport can deliver its first packet. The same holds for the command
    // table.
    resetPropertySets();
    m_handshake = std::make_unique<Server_Connection_Handshake>(static_cast<I_Handshake_Host&>(*this),
                                                                m_services.wallClock);
    buildCommandTable();

    if (m_services.transport) {
        m_transport = m_services.transport(*this, *this, m_serverConnectionHandlerID, localPort);
    }
    // An absent factory, a factory that answered null and a transport that bound nothing all end
    // up as an empty socket list, so the one check below covers the three cases.
    if (m_transport) m_sockets = m_transport->sockets();
    if (m_sockets.empty()) {
        result = ERROR_unable_to_bind_network_port;
        return;
    }
    if (m_services.fileManager) {
        m_services.fileManager->add_server(m_serverConnectionHandlerID);
        // Remembers that add_server ran, so that the destructor calls remove_server for a
        // registered handler and not for one whose construction stopped at the socket check.
        m_fileManagerRegistered = true;
    }
    if (m_services.ioContext) {
        using com::velmora3::integrations::Background_Subscriptions;
        // Both branches make the same object from the same context and clock; with an observer it
        // is also registered, so that background work can be paused and resumed.
        m_pBackgroundSubscriptions =
            m_services.backgroundObserver
                ? m_services.backgroundObserver->create_and_register<Background_Subscriptions>(*m_services.ioContext,
                                                                                               m_services.retryClock)
                : std::make_shared<Background_Subscriptions>(*m_services.ioContext, m_services.retryClock);
    }
    result = ERROR_ok;
}

ServerConnectionHandler::~ServerConnectionHandler()
{
    // The capture goes first, so no more voice is handed to us. Answers of the account side that are under way
    // finish next; later ones find their token flagged. Then the transport, which delivers on its own threads, so
    // no packet arrives at a half-destroyed handler; then the playback, which may still call back.
    closeCaptureDevice();
    // The status is stored directly and not through endConnection, so this step sends the host no
    // status event. From here on sendCommand refuses with 1794, which keeps later teardown steps
    // from sending anything.
    m_connectStatus.store(STATUS_DISCONNECTED);
    retire();
    m_transport.reset();
    // The release of a playback happens once per opening. It is marked as done before the close,
    // so the mark already stands if the playback calls back meanwhile.
    m_playbackReleased.store(true);
    closePlaybackNow();
    m_streamCommandHandler.reset();
    if (m_fileManagerRegistered && m_services.fileManager) {
        m_services.fileManager->remove_server(m_serverConnectionHandlerID);
    }
    // This also runs for a handler whose constructor stopped early, so the manager can be handed
    // an id it has no streams for.
    if (m_services.screenshare) m_services.screenshare->forgetServerConnection(m_serverConnectionHandlerID);
}

// Runs from the constructor and again at each teardown through the model host. Every run replaces
// the objects, so a reference or pointer to an earlier set dangles afterwards; fetch it anew under
// the handler mutex.
void ServerConnectionHandler::resetPropertySets()
{
    std::lock_guard lock(m_mutex);
    // The devices outlive the connection: their flags stay as they are, so the next connection on this handler
    // has its microphone and speakers (and tells the server so in its clientinit).
    int32_t inputHardware = 0, outputHardware = 0;
    // Null only on the constructor's call, when there are no flags to carry over and both stay 0.
    if (m_pClientSelfVariables) {
        int error = 0;
        inputHardware = m_pClientSelfVariables->getVariableAsInt(CLIENT_INPUT_HARDWARE, &error);
        outputHardware = m_pClientSelfVariables->getVariableAsInt(CLIENT_OUTPUT_HARDWARE, &error);
    }
    m_pClientSelfVariables = std::make_unique<Variables>(clientPrototype());
    // A flag of 0 is not written and leaves the prototype's value. With a microphone open and no
    // speakers (1 and 0), only the input flag is carried into the new set.
    if (inputHardware != 0) m_pClientSelfVariables->setVariableAsInt(CLIENT_INPUT_HARDWARE, inputHardware);
    if (outputHardware != 0) m_pClientSelfVariables->setVariableAsInt(CLIENT_OUTPUT_HARDWARE, outputHardware);
    m_pClientSelfVariables->setVariableAsString(CLIENT_VERSION, stored_version_string());
    m_pClientSelfVariables->setVariableAsString(CLIENT_VERSION_SIGN, std::string());
    m_pClientSelfVariables->setVariableAsString(CLIENT_PLATFORM, std::string(kClientPlatform));
    m_pClientSelfVariables->setVariableAsBool(CLIENT_FLAG_TALKING, false);
    m_pClientSelfVariables->setVariableAsString(CLIENT_MYVELMORA_ID, std::string());
    m_pClientSelfVariables->setVariableAsString(CLIENT_ACTIVE_INTEGRATIONS_INFO, std::string());
    m_pClientSelfVariables->setVariableAsString(CLIENT_USER_TAG, std::string());
    // The copies are taken after the last built-in value is written, so the three sets start out
    // equal and a flush right after a reset finds nothing to send. A value set below this point
    // would look like an unsent change.
    m_pClientSelfSentVariables = std::make_unique<Variables>(*m_pClientSelfVariables);
    m_pClientSelfConfirmedVariables = std::make_unique<Variables>(*m_pClientSelfVariables);
    m_pcurServerVariables = std::make_unique<Variables>(virtualServerPrototype());
    m_pConnectionVariables = std::make_unique<Variables>(connectionPrototype());
}

// Both callers change the connection status first, so a playback side that asks this connection
// for its status sees the new one. Without an audio layer or a playback side nothing happens.
void ServerConnectionHandler::refreshPlaybackOption()
{
    audio::I_Playback_Side* playback = m_services.audio ? m_services.audio->playbackSide() : nullptr;
    if (playback) playback->refreshDeviceOption("comfort_noise_enabled", *this);
}

// The callers in this file hold the handler mutex here. It is recursive, so the host may call back
// into this handler from the same thread, but it must not wait for another thread that needs the
// mutex.
void ServerConnectionHandler::reportConnectStatus(int32_t status, uint32_t error)
{
    if (m_ui && m_ui->onConnectionStatusChangedEvent) {
        m_ui->onConnectionStatusChangedEvent(m_serverConnectionHandlerID, status, error);
    }
}

void ServerConnectionHandler::reportSelfChange(size_t property, const std::string& oldText, const std::string& newText)
{
    // Equal texts are no change: reconnecting with the nickname the set already holds raises no
    // event. The pointers handed over below are valid only during the call.
    if (oldText == newText || !m_uiRare || !m_uiRare->onClientSelfPropertyUpdatedEvent) return;
    m_uiRare->onClientSelfPropertyUpdatedEvent(m_serverConnectionHandlerID, static_cast<int32_t>(property),
                                               oldText.c_str(), newText.c_str());
}

void ServerConnectionHandler::logWarning(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_WARNING, kChannel, m_serverConnectionHandlerID);
}

// The audio mutex is taken before the handler mutex, as everywhere both are needed; the opposite
// order could deadlock with another thread. Both are recursive, so a caller such as
// abortConnecting may already hold them.
void ServerConnectionHandler::endConnection(uint32_t error)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    // Read before the cleanup, which resets the status. It is true for an attempt still connecting
    // as well, so the playback option is refreshed then too; ending an already ended connection
    // skips the refresh.
    const bool wasConnected = m_connectStatus.load() != STATUS_DISCONNECTED;
    m_accountIdentity.reset();  // a connection that ended before its clientinit proves nothing
    // The model's teardown resets the status, the tree, the ids and the property sets, and tells the host.
    m_model.disconnectCleanup(error);
    if (wasConnected) refreshPlaybackOption();
}

void ServerConnectionHandler::abortConnecting(uint32_t error)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    // Both locks are held across the stop and the cleanup, so no other thread that takes them sees
    // a stopped transport with a status that still says connected.
    if (m_transport) m_transport->stopConnection();
    endConnection(error);
}

void ServerConnectionHandler::failConnection(uint32_t error)
{
    abortConnecting(error);
}

// Tries the text as an IP literal first and asks the resolver only when that fails.
// m_serverAddress is written on the two successful roads alone, so a failure keeps the previous
// address.
uint32_t ServerConnectionHandler::resolveServerAddress(const std::string& address, uint16_t port)
{
    std::string literal = address;
    // Strips the brackets of an IPv6 literal: "[v6]" has size 4, and substr(1, 2) leaves "v6". The
    // size check leaves "[]" untouched, since nothing would remain of it.
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    boost::system::error_code parseError;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(literal, parseError);
    if (!parseError) {
        m_serverAddress = VL_Endpoint_Both::fromUdpEndpoint(boost::asio::ip::udp::endpoint(ip, port));
        return ERROR_ok;
    }
    // One lookup of any family; its first result is the server's address.
    boost::asio::io_context context;
    // The context is never run: the lookup below is synchronous and blocks the calling thread.
    // startConnection holds the handler mutex meanwhile, so other threads that need it wait for
    // the lookup.
    boost::asio::ip::udp::resolver resolver(context);
    boost::system::error_code resolveError;
    // The resolver gets the original text, not the stripped one. The address_configured flag
    // limits the results to address families this machine has configured, which suits the later
    // search for a local socket of the same family.
    const auto all = resolver.resolve(address, std::to_string(port),
                                      boost::asio::ip::resolver_base::address_configured, resolveError);
    if (resolveError) {
        logging::logMessage("invalid ip address/hostname + port " + address + " " + std::to_string(port) +
                                ", error: " + resolveError.category().name() + ":" +
                                std::to_string(resolveError.value()) + " " + resolveError.message(),
                            logging::LogLevel_ERROR, kChannel, m_serverConnectionHandlerID);
        return ERROR_failed_connection_initialisation;
    }
    if (all.empty()) {
        logging::logMessage("no (valid) dns records found for hostname" + address, logging::LogLevel_ERROR, kChannel,
                            m_serverConnectionHandlerID);
        return ERROR_failed_connection_initialisation;
    }
    m_serverAddress = VL_Endpoint_Both::fromUdpEndpoint(all.begin()->endpoint());
    return ERROR_ok;
}

bool ServerConnectionHandler::readAccount(const Account_Signing_Text& account, Account_Identity& out) const
{
    // The order matters: a missing reader refuses the account, and the record is asked whether it
    // is valid only after the reader reported success.
    return m_services.readAccountIdentity && m_services.readAccountIdentity(account.text(), out) == ERROR_ok &&
           out.isValid();
}

// The status is stored near the end, after the last step that can fail, so every refused start
// leaves it at STATUS_DISCONNECTED and another start is possible. Failures after the account check
// do leave the new settings and identity in place; failures up to it change nothing.
uint32_t ServerConnectionHandler::startConnection(std::unique_ptr<EccKeyPair> identity, uint64_t keyOffset,
                                                  const std::string& address, uint16_t port,
                                                  const std::string& nickname, const std::string& defaultChannel,
                                                  const std::string& defaultChannelPassword,
                                                  const std::string& serverPassword, const std::string& hardwareId,
                                                  const std::optional<std::string>& metaData,
                                                  Account_Signing_Text account)
{
    std::lock_guard lock(m_mutex);
    // A connection under way is left as it is: nothing of this start, the account least of all, touches it.
    if (m_connectStatus.load() != STATUS_DISCONNECTED || !identity) return ERROR_failed_connection_initialisation;

    // The account identity to prove in clientinit is read first, and its text wiped: one that does not read
    // refuses the start before anything changed. The record keeps the private key only until that clientinit,
    // and goes with any start that fails below.
    std::unique_ptr<Account_Identity> proof;
    if (!account.empty()) {
        proof = std::make_unique<Account_Identity>();
        // The outcome is kept in a variable so that the text is wiped before either result is
        // acted on.
        const bool read = readAccount(account, *proof);
        account.wipe();
        if (!read) return ERROR_invalid_myvlid_data;
    }
    m_accountIdentity.reset();
    m_hardwareID = hardwareId;

    Variables& self = *m_pClientSelfVariables;
    // The old texts are copied before the setters overwrite them; reportSelfChange compares them
    // with the new ones once the address is resolved.
    const std::string oldNickname = self.getVariableAsString(CLIENT_NICKNAME);
    const std::string oldChannel = self.getVariableAsString(CLIENT_DEFAULT_CHANNEL);
    const std::string oldUid = self.getVariableAsString(CLIENT_UNIQUE_IDENTIFIER);
    const std::string oldMeta = self.getVariableAsString(CLIENT_META_DATA);

    m_pIdentity = std::move(identity);
    // The unique identifier depends on the public key text alone, so the same identity yields the
    // same identifier on every server.
    const std::string uid = sha1Base64OfText(m_pIdentity->public_key_text());
    self.setVariableAsString(CLIENT_NICKNAME, nickname);
    self.setVariableAsString(CLIENT_DEFAULT_CHANNEL, defaultChannel);
    self.setVariableAsString(CLIENT_DEFAULT_CHANNEL_PASSWORD, encodePassword(defaultChannelPassword));
    self.setVariableAsString(CLIENT_SERVER_PASSWORD, encodePassword(serverPassword));
    self.setVariableAsUInt64(CLIENT_KEY_OFFSET, keyOffset);
    self.setVariableAsString(CLIENT_UNIQUE_IDENTIFIER, uid);
    // An absent value keeps the metadata the set already holds, while a present but empty text
    // replaces it with nothing.
    if (metaData) self.setVariableAsString(CLIENT_META_DATA, *metaData);
    // The account id is the server's word about this connection: whatever a host put there before goes
    // unsent, and is no proof.
    if (std::string before = self.getVariableAsString(CLIENT_MYVELMORA_ID); !before.empty()) {
        self.setVariableAsString(CLIENT_MYVELMORA_ID, std::string());
        // A plain overwrite of a string about to be destroyed could be optimised away;
        // OPENSSL_cleanse is not. This wipes the local copy that getVariableAsString returned.
        OPENSSL_cleanse(before.data(), before.size());
    }

    if (const uint32_t error = resolveServerAddress(address, port)) return error;
    m_dialledAddress = address;

    reportSelfChange(CLIENT_NICKNAME, oldNickname, nickname);
    reportSelfChange(CLIENT_DEFAULT_CHANNEL, oldChannel, defaultChannel);
    reportSelfChange(CLIENT_UNIQUE_IDENTIFIER, oldUid, uid);
    // Read back from the set because metaData may be absent; old and new are then equal and no
    // event goes out.
    reportSelfChange(CLIENT_META_DATA, oldMeta, self.getVariableAsString(CLIENT_META_DATA));

    // This must follow resolveServerAddress, since the search goes by the family of
    // m_serverAddress. A socket found here also proves that m_transport is set, because m_sockets
    // is filled from the transport alone; the calls below rely on that.
    const std::shared_ptr<GenericSocketData> socket = findLocalSocket();
    if (!socket) {
        logging::logMessage("could not find needed ip protocol locally", logging::LogLevel_ERROR, kChannel,
                            m_serverConnectionHandlerID);
        return ERROR_connection_ip_protocol_missing;
    }

    m_transport->addServerConnection(m_serverAddress, socket);
    const std::shared_ptr<Connection> connection = m_transport->getConnection();
    // Ten random bytes, fresh for each start. The same bytes go into the local connection and, as
    // Base64, into the command, so both ends work from one value. Ten bytes make 16 Base64
    // characters, the last two being padding.
    std::string alpha(10, '\0');
    m_random.get().get_bytes(reinterpret_cast<uint8_t*>(alpha.data()), alpha.size());
    if (!connection || !prepare_connection_alpha(*connection, alpha)) {
        logWarning("failed to set proper iv first - abort");
        // The transport already has a server connection at this point, so this failure has to stop
        // it, unlike the earlier returns.
        m_transport->stopConnection();
        return ERROR_failed_connection_initialisation;
    }
    // The command carries the address as the caller wrote it, not the endpoint it resolved to.
    const std::string command = build_clientinitiv(base64_encode(reinterpret_cast<const uint8_t*>(alpha.data()),
                                                                 alpha.size()),
                                                   m_pIdentity->public_key_text(), address);
    uint32_t seed = 0;
    m_random.get().get_bytes(reinterpret_cast<uint8_t*>(&seed), sizeof(seed));
    const std::vector<int32_t> ciphers =
        cipherListOf(self.getVariableAsString(CLIENT_ENCRYPTION_CIPHERS), m_serverConnectionHandlerID);

    m_accountIdentity = std::move(proof);
    // The status has to be STATUS_CONNECTING before the exchange starts: onInitserver ignores its
    // command in any other state, and handshake commands are refused below it. The host is told
    // last, once the exchange is running.
    m_connectStatus.store(STATUS_CONNECTING);
    m_disconnectSent = false;
    // A talk spurt ends with the connection it went to: the next server is owed no end of it (its empty packet
    // would be the first voice that server hears), and the next spurt's first packets carry the ping byte.
    m_wasSendingVoice = false;
    m_voicePacketsSinceTalkStart = 0;
    m_transport->startINIT(command, seed, ciphers);
    reportConnectStatus(STATUS_CONNECTING, ERROR_ok);
    return ERROR_ok;
}

std::string ServerConnectionHandler::encodePassword(const std::string& password) const
{
    return encode_password(m_serverConnectionHandlerID, m_ui ? m_ui->onPasswordEncodeEvent : nullptr, password);
}

uint16_t ServerConnectionHandler::getClientID()
{
    std::lock_guard lock(m_mutex);
    return getClientIDUnlocked();
}

uint16_t ServerConnectionHandler::getClientIDLocked()
{
    std::lock_guard lock(m_mutex);
    return m_clientID;
}

uint64_t ServerConnectionHandler::getOwnChannelID()
{
    std::lock_guard lock(m_mutex);
    return getOwnChannelIDUnlocked();
}

std::shared_ptr<GenericSocketData> ServerConnectionHandler::findLocalSocket() const
{
    // Until an address is set the server's family counts as IPv4.
    const int32_t family = m_serverAddress.isV6() ? 10 : 2;
    for (const auto& socket : m_sockets) {
        if (socket && socket->get_protocol() == family) return socket;
    }
    return nullptr;
}

Variables ServerConnectionHandler::clientSelfVariables()
{
    std::lock_guard lock(m_mutex);
    // The returned copy is made before the lock is released, so it is consistent. Changes to it do
    // not reach the handler. The three accessors below work the same way.
    return *m_pClientSelfVariables;
}

Variables ServerConnectionHandler::clientSelfSentVariables()
{
    std::lock_guard lock(m_mutex);
    return *m_pClientSelfSentVariables;
}

Variables ServerConnectionHandler::clientSelfConfirmedVariables()
{
    std::lock_guard lock(m_mutex);
    return *m_pClientSelfConfirmedVariables;
}

Variables ServerConnectionHandler::serverVariables()
{
    std::lock_guard lock(m_mutex);
    return *m_pcurServerVariables;
}

std::map<uint16_t, std::string> ServerConnectionHandler::pendingSelfUpdates()
{
    std::lock_guard lock(m_mutex);
    return m_pendingSelfUpdates;
}

void ServerConnectionHandler::setPlaybackObjects(audio::I_Playback* playback, audio::I_Decode_Manager* decodeManager)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    // The two pointers change together under both mutexes, so a reader holding either one sees a
    // matching pair. The handler does not own the objects: they must be detached with null before
    // they are destroyed.
    m_pPlayBack = playback;
    m_pDecodeManager = decodeManager;
}

// ---- I_Handshake_Host ------------------------------------------------------------------------------------------

void ServerConnectionHandler::finishInit()
{
    if (m_transport) m_transport->finishINIT();
}

std::shared_ptr<Connection> ServerConnectionHandler::serverConnection()
{
    return m_transport ? m_transport->getConnection() : nullptr;
}

uint32_t ServerConnectionHandler::sendHandshakeCommand(const std::string& text)
{
    CommandBuilder builder;
    builder.addToken(text);
    // The text is already a complete command and goes in as one token. The handshake flag lets it
    // out while the status is still STATUS_CONNECTING, where an ordinary command is answered with
    // 1794.
    return sendCommand(builder, nullptr, nullptr, true, false);
}

bool ServerConnectionHandler::refusesServerIdentifier(const std::string& identifier)
{
    if (!m_ui || !m_ui->onCheckServerUniqueIdentifierEvent) return false;
    // Starts at 0, so a host that leaves it alone accepts the server. Only the exact value 1
    // refuses; a 2 counts as acceptance.
    int32_t refuse = 0;
    m_ui->onCheckServerUniqueIdentifierEvent(m_serverConnectionHandlerID, identifier.c_str(), &refuse);
    return refuse == 1;
}

// Builds the clientinit text from the own client's set, the hardware id and the account record, if
// there is one. The record is dropped on each road out, so a second clientinit on the same
// connection would carry no proof.
uint32_t ServerConnectionHandler::sendClientInit()
{
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<Connection> connection = serverConnection();
    std::string text;
    try {
        if (const uint32_t error =
                build_clientinit(*m_pClientSelfVariables, m_hardwareID, m_accountIdentity.get(), connection.get(), text)) {
            m_accountIdentity.reset();
            return error;
        }
    } catch (const std::invalid_argument&) {
        // The connection's cipher is none we know: the proof cannot be made, the connection cannot go on.
        m_accountIdentity.reset();
        return ERROR_failed_connection_initialisation;
    }
    // The proof is made: the record has served its one clientinit.
    m_accountIdentity.reset();
    // The sent and confirmed sets now equal what clientinit carries. If the host changes a
    // property afterwards, the flush in onInitserver finds just that difference and sends it.
    m_pClientSelfSentVariables = std::make_unique<Variables>(*m_pClientSelfVariables);
    m_pClientSelfConfirmedVariables = std::make_unique<Variables>(*m_pClientSelfVariables);
    CommandBuilder builder;
    builder.addToken(text);
    const uint32_t result = sendCommand(builder, nullptr, nullptr, true, false);
    m_clientUpdatePending = 0;
    return result;
}

// Moves the connection from connecting to connected. An error returned here makes the dispatcher
// end the connection with that code, and the teardown then clears what was already stored.
uint32_t ServerConnectionHandler::onInitserver(ParameterParser& command)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() != STATUS_CONNECTING) {
        logWarning("Received Error (2)");
        // Answers 0 on purpose: an error code would end the connection, while a repeated or late
        // initserver should merely be dropped.
        return ERROR_ok;
    }
    const std::shared_ptr<Connection> connection = serverConnection();
    if (!connection) return ERROR_connection_lost;

    Server_Acceptance acceptance;
    const uint32_t readError =
        read_initserver(command, *connection, *m_pcurServerVariables, version_signing_key(), acceptance);
    // Stored before the error check, so after a failed read these fields hold whatever the
    // acceptance contained until the teardown resets the connection.
    m_clientID = acceptance.clientId;
    m_serverProtocolVersion = acceptance.protocolVersion;
    m_serverBuild = acceptance.serverBuild;
    if (readError != ERROR_ok) return readError;

    // The transport learns the client id and the two format choices before the status changes, so
    // the update flushed below already goes out under them.
    const int32_t idError = m_transport->setClientID(m_serverAddress, m_clientID, acceptance.keepsVoiceTrailer(),
                                                     acceptance.compressesCommands());
    if (idError != 0) return static_cast<uint32_t>(idError);

    m_connectStatus.exchange(STATUS_CONNECTED);
    // The flush needs STATUS_CONNECTED, hence its place after the exchange. It also has to precede
    // the nickname writes: a nickname the host changed while connecting would otherwise be
    // overwritten before it was sent.
    flushClientSelfUpdates(nullptr);

    // The server may accept another name than the one asked for. Writing it to all three sets
    // keeps it from counting as an unsent change: if "Bob" became "Bob1", the next flush finds no
    // nickname difference.
    m_pClientSelfVariables->setVariableAsString(CLIENT_NICKNAME, acceptance.acceptedNickname);
    m_pClientSelfSentVariables->setVariableAsString(CLIENT_NICKNAME, acceptance.acceptedNickname);
    m_pClientSelfConfirmedVariables->setVariableAsString(CLIENT_NICKNAME, acceptance.acceptedNickname);
    m_pClientSelfVariables->setVariableAsInt(CLIENT_TALK_POWER, acceptance.talkPower);
    // An empty id leaves the property as it is, which startConnection had cleared.
    if (!acceptance.myVelmoraId.empty()) {
        m_pClientSelfVariables->setVariableAsString(CLIENT_MYVELMORA_ID, acceptance.myVelmoraId);
    }

    int dimmError = 0;
    const double dimm =
        m_pcurServerVariables->getVariableAsDouble(VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, &dimmError);
    if (m_pPlayBack) m_pPlayBack->setPrioritySpeakerDimmModificator(m_serverConnectionHandlerID, static_cast<float>(dimm));
    refreshPlaybackOption();

    // Reported only after the properties and the playback are up to date, so a host that queries
    // them from this callback gets the accepted values.
    reportConnectStatus(STATUS_CONNECTED, ERROR_ok);
    if (m_ui && m_ui->onServerProtocolVersionEvent) {
        m_ui->onServerProtocolVersionEvent(m_serverConnectionHandlerID, static_cast<uint32_t>(m_serverProtocolVersion));
    }
    // Integration data is optional: without registered callbacks the request is only logged, and
    // the connection stays up.
    if (!acceptance.integrationRequestData.empty() && !request_user_subscription_info(acceptance.integrationRequestData)) {
        logging::logMessage("failed to request user subscription info: interface callbacks empty",
                            logging::LogLevel_INFO, kChannel, m_serverConnectionHandlerID);
    }
    return ERROR_ok;
}

}  // namespace com::velmora
