/*
 * Builds and tears down the library instance and keeps its server connections in a map under ids
 * that are not reused. The constructor brings up workers, logging, crypto and the UDP client
 * first, then the audio layer, file manager and screen-share manager, because connections made
 * later borrow all of these; the destructor drops the connections before those parts. Creating,
 * removing and looking up a connection meet at the registry lock and at a generation counter
 * shared by the whole process, which lets a thread repeat its last look-up without the lock.
 * Connections are built and released outside that lock. A start validates the identity first, then
 * looks the connection up and hands it the key.
 */
#include "velmora_client_lib/src/clientlib_private.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmlog/src/lib/logfile.h"
#include "velmlog/src/lib/loguser.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_identity.h"
#include "velmora_client_lib/src/clientlib_teardown.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/asynccallbacks.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/customfilehelpers.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/io_context_worker.h"
#include "velmora_common_lib/src/system_information.h"

namespace com::velmora::clientlib {
namespace {

// Counts every change of any instance's connection registry (written under the registry's lock, never
// reset, 0 never used), so that a thread can tell whether the answer it got last time still holds.
std::atomic<uint64_t> g_registryGeneration{1};

// A thread's last connection look-up: the registry generation it was made in, the id and the connection.
struct Last_Connection_Lookup {
    uint64_t generation = 0;
    const void* registry = nullptr;  // ids restart in each instance: an answer holds only for its own registry
    // There is one slot per thread, so only repeats of the same id profit: a thread asking for 1,
    // 2, 1 takes the lock three times, one asking for 1, 1, 1 takes it once as long as no registry
    // changes.
    uint64_t id = 0;
    std::weak_ptr<ServerConnectionHandler> connection;
};
thread_local Last_Connection_Lookup t_lastLookup;

using logging::logMessage;

constexpr int32_t kUdpReceiveThreads = 2;

// The raw-command words the host may send.
const char* const kCommandWords[] = {
    "clientmove", "clientpoke", "clientkick", "clientgetids", "clientgetdbidfromuid", "clientgetnamefromuid",
    "clientgetnamefromdbid", "clientgetuidfromclid", "clientdbedit", "clientdblist", "clientdbdelete",
    "channelcreate", "channeledit", "channeldelete", "channelmove", "channelsubscribe", "channelunsubscribe",
    "channelsubscribeall", "channelunsubscribeall", "sendtextmessage", "servergrouplist", "servergroupadd",
    "servergroupdel", "servergroupaddclient", "servergroupdelclient", "servergroupsbyclientid",
    "servergroupaddperm", "servergroupdelperm", "servergrouppermlist", "servergroupclientlist", "clientaddperm",
    "clientdelperm", "clientpermlist", "channelgrouplist", "channelgroupadd", "channelgroupdel",
    "channelgroupaddperm", "channelgroupdelperm", "channelgrouppermlist", "setclientchannelgroup",
    "channelgroupclientlist", "channeladdperm", "channeldelperm", "channelpermlist", "channelclientaddperm",
    "channelclientdelperm", "channelclientpermlist", "permoverview", "tokenuse", "tokenadd", "tokendelete",
    "tokenlist", "messageadd", "messagedel", "messageget", "messagelist", "messageupdateflag", "banadd",
    "banclient", "banlist", "bandel", "bandelall", "complainadd", "complaindel", "complaindelall",
    "complainlist", "ftinitupload", "ftinitdownload", "ftgetfilelist", "ftgetfileinfo", "ftlist", "ftstop",
    "ftdeletefile", "ftcreatedir", "ftrenamefile",
};

// The incoming command words passed on to the host as raw text.
const char* const kNotificationWords[] = {
    "notifymessage", "notifymessagelist", "notifycomplainlist", "notifybanlist", "notifyclientmoved",
    "notifyclientleftview", "notifycliententerview", "notifyclientpoke", "notifyclientchatclosed",
    "notifyclientchatcomposing", "notifyclientupdated", "notifyclientids", "notifyclientdbidfromuid",
    "notifyclientdblist", "notifyclientnamefromuid", "notifyclientnamefromdbid", "notifyclientuidfromclid",
    "notifyconnectioninfo", "notifychannelcreated", "notifychanneledited", "notifychanneldeleted",
    "notifychannelmoved", "notifychannelclientpermlist", "notifyserveredited", "notifyserverupdated",
    "channellist", "channellistfinished", "notifytextmessage", "notifychanneldescriptionchanged",
    "notifychannelpasswordchanged", "notifychannelsubscribed", "notifychannelunsubscribed",
    "notifymutedclientdisconnected", "notifystartupload", "notifystartdownload", "notifystatusfiletransfer",
    "notifyfiletransferlist", "notifyfilelist", "notifyfilelistfinished", "notifyfileinfo",
    "notifyservergrouplist", "notifyservergroupsbyclientid", "notifyservergrouppermlist",
    "notifyservergroupclientlist", "notifychannelgrouplist", "notifychannelgrouppermlist",
    "notifychannelpermlist", "notifypermissionlist", "notifyclientpermlist", "notifyclientchannelgroupchanged",
    "notifyservergroupclientadded", "notifyservergroupclientdeleted", "notifypermoverview",
    "notifyclientneededpermissions", "notifytokenadd", "notifytokenlist", "notifychannelgroupclientlist",
};

// "vl_client_2024-03-05__14_07_09.004512.log" for the local time `when`.
std::string logFileName(std::chrono::system_clock::time_point when)
{
    // Seconds and fraction come from one reading of the clock, so they cannot disagree. For
    // 1709647629004512 microseconds the division gives 1709647629 seconds and the remainder 4512,
    // printed with six digits as "004512".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char name[64];
    // struct tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 03. With a
    // four-digit year the name has 41 characters and a terminator, which fits the 64 bytes.
    std::snprintf(name, sizeof name, "vl_client_%04d-%02d-%02d__%02d_%02d_%02d.%06lld.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(micros % 1000000));
    return name;
}

}  // namespace

uint32_t ClientLibPrivate::create(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rareFunctions,
                                  int32_t logFlags, const char* logFolder, const char* resourceFolder,
                                  Client_Lib_Neighbours neighbours, std::unique_ptr<ClientLibPrivate>& out)
{
    // On this road `out` keeps whatever it held before.
    if (functions == nullptr || rareFunctions == nullptr) return ERROR_parameter_invalid;
    // The tables are passed by reference and copied by the constructor, so the host's own
    // structures need not outlive this call.
    out = std::make_unique<ClientLibPrivate>(*functions, *rareFunctions, logFlags, logFolder, resourceFolder,
                                             std::move(neighbours));
    return ERROR_ok;
}

ClientLibPrivate::ClientLibPrivate(const ClientUIFunctions& functions, const ClientUIFunctionsRare& rareFunctions,
                                   int32_t logFlags, const char* logFolder, const char* resourceFolder,
                                   Client_Lib_Neighbours neighbours)
    : m_functions(functions), m_rareFunctions(rareFunctions), m_neighbours(std::move(neighbours))
{
    // Reserved positions are never called; a host's value there is not kept.
    m_functions.reserved = nullptr;
    m_rareFunctions.reserved = nullptr;
    // Worker and teardown exist before anything below can lead to a connection; the deleter of
    // every connection made later comes from m_teardown.
    m_ioWorker = std::make_unique<IoContextWorker>();
    m_teardown = std::make_unique<Connection_Teardown>();
    com::velmora3::vl3cert::init();
    AsyncCallbacks::start();
    // The sinks are made before the version and system lines are written, so that those two lines
    // can reach them.
    setUpLogging(logFlags, logFolder);
    logMessage("Velmora Client " + version_text(), logging::LogLevel_INFO, "", 0);
    logMessage(SystemInformation(), logging::LogLevel_INFO, "", 0);
    register_crypto_descriptors();
    // The two packet callbacks are taken from the instance's copy of the table at this moment.
    m_udp = std::make_unique<UDPClient>(kUdpReceiveThreads, m_functions.onIncomingPacketEvent,
                                        m_functions.onOutgoingPacketEvent);
    m_udp->start();
    // An audio layer brought by the neighbours wins and the factory is then not called. Otherwise
    // m_audio owns the new layer and m_neighbours.audio points to it, so the rest of the class
    // reads one pointer whoever the owner is.
    if (m_neighbours.audio == nullptr && m_neighbours.audioFactory) {
        m_audio = m_neighbours.audioFactory(resourceFolder ? resourceFolder : "", m_functions);
        m_neighbours.audio = m_audio.get();
    }
    // Same pattern as for audio: m_fileManager stays null when the neighbours brought a manager,
    // and the connections get theirs through m_neighbours.fileManager in either case.
    if (m_neighbours.fileManager == nullptr) {
        File_Transfer_Status_Callback status;
        // Without a host callback `status` stays an empty function. With one, the lambda holds a
        // copy of the function pointer and nothing of this instance.
        if (const auto member = m_functions.onFileTransferStatusEvent) {
            status = [member](uint16_t transferId, uint32_t code, const char* message, uint64_t remoteSize,
                              uint64_t connectionId) { member(transferId, code, message, remoteSize, connectionId); };
        }
        m_fileManager = std::make_unique<FileManager>(std::move(status));
        m_neighbours.fileManager = m_fileManager.get();
    }
    // Both word sets are filled before the first connection can be made, because each new
    // connection is handed m_notificationWords.
    m_commandWords.insert(std::begin(kCommandWords), std::end(kCommandWords));
    m_notificationWords.insert(std::begin(kNotificationWords), std::end(kNotificationWords));
    // This comes last because the sender made here calls back into this instance, where it needs
    // the registry, the callback table and the pending peer messages. The factory's result
    // replaces any manager the neighbours brought.
    if (m_neighbours.screenshareFactory) {
        m_signallingSender = create_screenshare_interface();
        m_neighbours.screenshare = m_neighbours.screenshareFactory(m_signallingSender);
    }
}

void ClientLibPrivate::setUpLogging(int32_t logFlags, const char* logFolder)
{
    // The flags are independent bits: 6 gives a console and a user sink, 5 a file and a user sink,
    // 0 none.
    if (logFlags & LOG_CONSOLE) m_logConsole = std::make_unique<logging::LogConsole>();
    if (logFlags & LOG_FILE) {
        const std::string folder = logFolder ? logFolder : "logs";
        // A folder that exists already is used as it is; creation is tried only when it is
        // missing.
        if (!CustomFileHelpers::isDirectory(folder) && CustomFileHelpers::createDirectory(folder) != ERROR_ok) {
            logMessage("Failed to create \"" + folder + "\" directory", logging::LogLevel_ERROR, "", 0);
        }
        m_logFile = std::make_unique<logging::LogFile>();
        m_logFile->setFileName(folder + "/" + logFileName(std::chrono::system_clock::now()));
    }
    if (logFlags & LOG_USER) {
        // The flag alone is not enough for a user sink: without a callback to write to, m_logUser
        // stays null and one warning is logged.
        if (m_functions.onUserLoggingMessageEvent) {
            m_logUser = std::make_unique<logging::LogUser>(m_functions.onUserLoggingMessageEvent);
        } else {
            logMessage("User-Logging enabled but onUserLoggingMessageEvent callback is NULL. No User-Logging will "
                       "take place",
                       logging::LogLevel_WARNING, "", 0);
        }
    }
}

ClientLibPrivate::~ClientLibPrivate()
{
    AsyncCallbacks::stop();
    // Running transfers end (each reported once with 2067) before their connections go.
    if (m_fileManager) m_fileManager->shutdown();
    // Replies that run on library threads may still look at the registry: empty it under its lock, and let
    // the connections go outside it.
    std::map<uint64_t, std::shared_ptr<ServerConnectionHandler>> registry;
    {
        std::lock_guard lock(m_registryLock);
        registry.swap(m_registry);
        // Cached look-ups of other threads stop matching here. Ids restart at 1 in each instance
        // and a later instance may get the same address, so the pointer and the id alone would not
        // tell the two apart.
        g_registryGeneration.fetch_add(1, std::memory_order_release);
    }
    // This may release the last references. Their deleter belongs to m_teardown, and the default
    // transport was built on *m_udp, so both must still exist here.
    registry.clear();
    // Connections destroyed from callbacks meanwhile go before what they use.
    m_teardown.reset();
    m_fileManager.reset();
    m_logFile.reset();
    m_logConsole.reset();
    m_logUser.reset();
    // The client is stopped before it is destroyed, and only after the connections that send
    // through it have been dropped.
    m_udp->stop();
    m_udp.reset();
    m_ioWorker.reset();
    com::velmora3::vl3cert::deinit();
    // The instance gives up its own reference first: the hook below waits for the manager's
    // destruction, which cannot come while a reference is still held here.
    m_neighbours.screenshare.reset();
    if (m_neighbours.screenshareReleased) m_neighbours.screenshareReleased();
}

// ---- Connection registry -----------------------------------------------------------------------------------

std::shared_ptr<ServerConnectionHandler> ClientLibPrivate::get_server_connection_handler(uint64_t id,
                                                                                         uint32_t& error)
{
    // A host reads one connection many times in a row. While no registry anywhere has changed since this
    // thread's last look-up of the same id, that answer stands, and the connection is taken from it without
    // the lock all threads share. It is only a weak reference: a connection that has gone since is not kept
    // alive by it, and taking it fails like a look-up that comes too late.
    Last_Connection_Lookup& last = t_lastLookup;
    // All three must match. A fresh slot never does, since its generation is 0 and the counter
    // starts at 1. If this thread stored generation 5 and any instance then adds a connection, the
    // counter is 6 and the next look-up goes through the lock once and stores 6.
    if (last.id == id && last.registry == this &&
        last.generation == g_registryGeneration.load(std::memory_order_acquire)) {
        // The lock can still fail after a matching generation, when another thread removes and
        // releases the connection between the two steps; the registry below then gives the answer.
        if (std::shared_ptr<ServerConnectionHandler> connection = last.connection.lock()) {
            error = ERROR_ok;
            return connection;
        }
    }
    std::shared_lock lock(m_registryLock);
    const auto it = m_registry.find(id);
    // An unknown id is not remembered: the thread's slot keeps its earlier answer, and asking
    // again searches the map again.
    if (it == m_registry.end()) {
        error = ERROR_invalid_server_connection_handler_id;
        return nullptr;
    }
    // Writers change the registry and the generation under the exclusive lock, so both are read as one here.
    last.generation = g_registryGeneration.load(std::memory_order_relaxed);
    last.registry = this;
    last.id = id;
    last.connection = it->second;
    error = ERROR_ok;
    return it->second;
}

std::vector<std::shared_ptr<ServerConnectionHandler>> ClientLibPrivate::get_server_connection_handlers()
{
    std::shared_lock lock(m_registryLock);
    std::vector<std::shared_ptr<ServerConnectionHandler>> out;
    out.reserve(m_registry.size());
    // The copies are strong references, so the caller can work through the list without the lock,
    // and a connection removed meanwhile lives at least until the list lets go of it.
    for (const auto& entry : m_registry) out.push_back(entry.second);
    return out;
}

std::vector<uint64_t> ClientLibPrivate::get_server_connection_handler_ids()
{
    std::shared_lock lock(m_registryLock);
    std::vector<uint64_t> out;
    out.reserve(m_registry.size());
    for (const auto& entry : m_registry) out.push_back(entry.first);
    return out;
}

uint32_t ClientLibPrivate::create_server_connection_handler(uint16_t localPort, uint64_t& id)
{
    uint64_t newId = 0;
    {
        // The id is drawn under the lock, but the connection is built outside it, so look-ups by
        // other threads are not held up meanwhile.
        std::lock_guard lock(m_registryLock);
        newId = m_nextId++;
    }
    Server_Connection_Services services;
    // The default factory refers to the shared UDP client, which therefore has to outlive every
    // connection.
    services.transport = m_neighbours.transport ? m_neighbours.transport : packet_handler_transport_factory(*m_udp);
    // Audio layer and file manager go in as plain pointers that the connection does not own; the
    // screen-share manager below is shared, so each connection holding it keeps it alive.
    services.audio = m_neighbours.audio;
    services.fileManager = m_neighbours.fileManager;
    services.screenshare = m_neighbours.screenshare;
    services.streamCommandHandler = m_neighbours.streamCommandHandler;
    services.wallClock = m_neighbours.wallClock;
    services.readAccountIdentity = read_account_identity_text;
    uint32_t result = ERROR_ok;
    // The connection gets pointers to this instance's tables, not to the host's, and the
    // constructor reports failure through `result`.
    std::shared_ptr<ServerConnectionHandler> handler(
        new ServerConnectionHandler(newId, &m_functions, &m_rareFunctions, &m_hidden, m_random, localPort,
                                    m_notificationWords, std::move(services), result),
        m_teardown->deleter<ServerConnectionHandler>());
    // A connection that failed to build was never registered and is released here through the
    // teardown's deleter. Its id stays used up: if building number 2 fails, the next attempt gets
    // 3.
    if (result != ERROR_ok) return result;
    {
        std::lock_guard lock(m_registryLock);
        const bool added = m_registry.emplace(newId, std::move(handler)).second;
        VL_ASSERT(added, "");
        // Done inside the lock, so a look-up holding the shared lock sees the new entry and the
        // new generation together.
        g_registryGeneration.fetch_add(1, std::memory_order_release);
    }
    id = newId;
    return ERROR_ok;
}

uint32_t ClientLibPrivate::remove_server_connection_handler(uint64_t id)
{
    std::shared_ptr<ServerConnectionHandler> handler;
    {
        std::lock_guard lock(m_registryLock);
        const auto it = m_registry.find(id);
        if (it == m_registry.end()) return ERROR_invalid_server_connection_handler_id;
        // The reference is moved out before the erase, so erasing the entry cannot destroy the
        // connection while the registry is locked.
        handler = std::move(it->second);
        m_registry.erase(it);
        // Without this step a thread that had just looked the id up could go on getting the
        // connection from its slot for as long as some caller kept it alive, though the id is
        // already removed.
        g_registryGeneration.fetch_add(1, std::memory_order_release);
    }
    handler.reset();  // outside the lock: the last reference may destroy the connection here
    return ERROR_ok;
}

uint32_t ClientLibPrivate::start_connection(uint64_t id, std::string_view identity, const std::string& address,
                                            Connection_Parameters parameters)
{
    std::optional<Parsed_Identity> parsed;
    // An empty identity is not parsed and leaves `parsed` empty, so it is refused below like a
    // malformed one.
    if (!identity.empty()) parsed = parse_identity(identity);
    // The empty case is tested first, since the level is computed from the parsed key and counter.
    // A refused identity is reported even when the id is unknown too, because the registry is
    // asked only afterwards.
    if (!parsed || identity_level(*parsed->key, parsed->counter) < kConnectSecurityLevel) {
        return ERROR_client_could_not_validate_identity;
    }
    uint32_t error = ERROR_ok;
    const auto handler = get_server_connection_handler(id, error);
    if (!handler) return error;
    // `handler` is a strong reference, so a removal by another thread during the start cannot
    // destroy the connection under this call.
    return handler->startConnection(std::move(parsed->key), parsed->counter, address, parameters.port,
                                    parameters.nickname, parameters.defaultChannel, parameters.defaultChannelPassword,
                                    parameters.serverPassword, parameters.hardwareId, parameters.metaData,
                                    std::move(parameters.account));
}

// ---- Tables ------------------------------------------------------------------------------------------------

void ClientLibPrivate::set_hidden_functions(const ClientUIFunctionsHidden& hidden)
{
    // The pointer is replaced in one atomic store, because connections hold the address of
    // m_hidden and may be in use on other threads. Only this one member is taken from `hidden`.
    std::atomic_ref(m_hidden.onPrivateChannelCreatedEvent)
        .store(hidden.onPrivateChannelCreatedEvent, std::memory_order_release);
}

}  // namespace com::velmora::clientlib
