// The library core: the one object behind the plain function interface. It keeps copies of the host's
// callback tables, owns what all server connections share (UDP client, I/O worker, random generators, the
// return codes of peer messages), sets up the library's logging and cryptography, and keeps the server
// connections in a registry under their ids.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_client_lib/src/client_ui_functions.h"
#include "velmora_client_lib/src/read_mostly_mutex.h"
#include "velmora_client_lib/src/return_code_manager.h"
#include "velmora_client_lib/src/server_transport.h"
#include "velmora_client_lib/src/servercon_account_signing_text.h"
#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace com::velmora {
class IoContextWorker;
class ServerConnectionHandler;
class UDPClient;
namespace logging {
class LogConsole;
class LogFile;
class LogUser;
}  // namespace logging
}  // namespace com::velmora

namespace com::velmora::clientlib {

class Connection_Teardown;
class FileManager;

// Makes the audio layer of a library instance: called once while the instance is built, with the resource
// folder (empty when the host gave none) and the instance's own copy of the host's callback table, which
// outlives what it makes. The audio pipeline sits below the core, so the target that links both (the plain
// C library) supplies it.
using Audio_Factory =
    std::function<std::unique_ptr<audio::I_Audio>(const std::string& resourceFolder, const ClientUIFunctions&)>;

// What the core hands to its server connections besides its own components. An empty transport factory means
// the real packet handler on the core's UDP client, an absent file manager the core's own; the other members
// stay absent until their subsystems exist (tests put recording stand-ins here).
struct Client_Lib_Neighbours {
    Server_Transport_Factory transport;
    // The audio layer the connections share. When absent and `audioFactory` is set, the instance makes its own
    // with it and destroys it last; when both are absent the library runs without one.
    audio::I_Audio* audio = nullptr;
    Audio_Factory audioFactory;
    I_File_Manager* fileManager = nullptr;
    std::shared_ptr<video::I_Screenshare_Manager> screenshare;
    // When set, makes the screen-share manager (replacing `screenshare`) with the core's signalling sender.
    std::function<std::shared_ptr<video::I_Screenshare_Manager>(video::Signalling_Sender)> screenshareFactory;
    // Runs at the teardown once the library has let go of the manager: waits until the manager is destroyed
    // (a task of its own may hold it a little longer).
    std::function<void()> screenshareReleased;
    // The capture and codec queries of the video layer; null: every query answers 1.
    std::shared_ptr<video::I_Video_Queries> videoQueries;
    video::Stream_Command_Handler_Factory streamCommandHandler;
    // The stream commands of peer messages over a voice server; null: no command can be built.
    std::shared_ptr<video::I_Stream_Command_Builders> streamCommands;
    std::function<int64_t()> wallClock;  // empty: the system clock
};

// What a connection start hands to the connection besides identity and address.
struct Connection_Parameters {
    uint16_t port = 0;
    std::string nickname;
    std::string defaultChannel;  // path, parts joined by "/"
    std::string defaultChannelPassword;
    std::string serverPassword;
    std::string hardwareId;
    std::optional<std::string> metaData;  // absent: the connection keeps its value
    Account_Signing_Text account;         // empty: the start proves no account
};

// Log flags of the constructor; other bits are ignored.
enum Log_Flags : int32_t {
    LOG_FILE = 1,
    LOG_CONSOLE = 2,
    LOG_USER = 4,
};

class ClientLibPrivate {
public:
    // Completions of peer call messages: error number, result text.
    using Peer_Message_Manager = ReturnCodeManager<std::function, unsigned int, std::string const&>;
    // Takes one reply document text.
    using Reply_Function = std::function<void(const std::string&)>;
    // The one result of a peer message: error number, JSON value.
    using Peer_Result = std::function<void(uint32_t, const nlohmann::json&)>;

    // 1538 (nothing built) when either table is null; else 0 and the instance in `out`.
    static uint32_t create(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rareFunctions,
                           int32_t logFlags, const char* logFolder, const char* resourceFolder,
                           Client_Lib_Neighbours neighbours, std::unique_ptr<ClientLibPrivate>& out);

    // Copies both tables, starts the I/O worker, the process-wide callback thread and the UDP client (2 receive
    // threads), makes the log sinks the flags ask for (file in `logFolder`, "logs" when null), registers the
    // crypto algorithms, makes the audio layer (plug-ins under `resourceFolder`, when the neighbours bring a
    // factory and no audio layer) and fills the command and notification word sets.
    ClientLibPrivate(const ClientUIFunctions& functions, const ClientUIFunctionsRare& rareFunctions,
                     int32_t logFlags, const char* logFolder, const char* resourceFolder,
                     Client_Lib_Neighbours neighbours);
    // Stops the callback thread, drops every registered connection, the log sinks, the UDP client and the I/O
    // worker, in that order, and its own audio layer last: connections close their devices through it, and its
    // device threads call into nothing else of the instance. Must not overlap any other use of the instance.
    ~ClientLibPrivate();
    ClientLibPrivate(const ClientLibPrivate&) = delete;
    ClientLibPrivate& operator=(const ClientLibPrivate&) = delete;

    // ---- Connection registry -------------------------------------------------------------------------------

    // The connection with that id and 0, or null and 1799.
    std::shared_ptr<ServerConnectionHandler> get_server_connection_handler(uint64_t id, uint32_t& error);
    // Every registered connection, ascending ids.
    std::vector<std::shared_ptr<ServerConnectionHandler>> get_server_connection_handlers();
    // The ids of every registered connection, ascending.
    std::vector<uint64_t> get_server_connection_handler_ids();
    // Builds a connection bound to `localPort` (0: any) under the next id: 0 and the id in `id`, or the error
    // with which it failed to build (257 when no port could be bound); the id drawn for it is never reused.
    uint32_t create_server_connection_handler(uint16_t localPort, uint64_t& id);
    // 0, or 1799 for an unknown id; the id is unknown to every later call at once. A caller that still holds
    // the connection keeps it alive until it lets go. Both may be called from inside any callback: when the
    // last reference goes on one of the library's threads, the connection is destroyed on a thread of its own
    // shortly after.
    uint32_t remove_server_connection_handler(uint64_t id);
    // Checks the identity (519 when it does not parse or is below level 8), finds the connection (1799) and
    // starts it with the identity's key, which the connection takes over; else the start's result. The
    // account identity of the parameters goes with them and is wiped on every road.
    uint32_t start_connection(uint64_t id, std::string_view identity, const std::string& address,
                              Connection_Parameters parameters);

    // ---- Interface messages --------------------------------------------------------------------------------

    // Dispatches one interface message (a JSON object naming its handler by "cmd") and answers whether it was
    // dispatched: 0 (the handler's outcome is in the reply document, written at once or later through `reply`),
    // 1542 for a message without a "cmd" text, 2 for a name no handler takes, 1799 for a connection message
    // naming no connection, 1540 (one ERROR line with the error's id and position) for malformed JSON, a payload
    // that does not read, or a reply that cannot be written. An empty `reply` carries the message out silently.
    uint32_t post_message(std::string_view message, Reply_Function reply);

    // ---- Messages to peer clients --------------------------------------------------------------------------

    // Sends a video-session message to the peers of the session its identifier names: as a stream command with
    // a 5-character return code on that server connection, or as a peer call message through the host's
    // onSendCallToMatrix. `result` (may be empty) receives one outcome: 5634 for no identifier, 1799 for no such
    // connection, 1 when no command or chat sender exists, a send error at once, else the peer's answer. Throws
    // the JSON library's error when a text of the payload is not UTF-8 (nothing is then registered or sent).
    template <class Payload>
    void send_message_to_identifier(const Payload& payload, Peer_Result result);
    // The signalling sender of the screen-share manager, bound to this instance (which must outlive it).
    video::Signalling_Sender create_screenshare_interface();
    // Delivers signalling text: a "streamsignaling" command without return code on a server stream's
    // connection, a "vl.call.signaling" peer call message through the host's chat sender for a chat stream.
    // Nothing is reported back; undeliverable text is dropped. Throws the JSON library's error for a chat text
    // that is not UTF-8.
    void send_signalling_command(const PeerIdentifier& identifier, const std::string& text);
    // The host's outcome of a peer call message: completes the request id's pending result (none: no effect).
    void complete_peer_message(uint32_t error, const std::string& resultText, const std::string& requestId);

    // ---- Tables and shared parts ---------------------------------------------------------------------------

    const ClientUIFunctions& functions() const { return m_functions; }
    const ClientUIFunctionsRare& rareFunctions() const { return m_rareFunctions; }
    // Replaces the hidden member; existing connections see the change at their next call.
    void set_hidden_functions(const ClientUIFunctionsHidden& hidden);
    RandomNumberVLPWrapper& get_random_number_wrapper() { return m_random; }
    Peer_Message_Manager& peer_message_manager() { return m_peerMessages; }
    IoContextWorker& io_worker() { return *m_ioWorker; }
    video::I_Stream_Command_Builders* stream_command_builders() const { return m_neighbours.streamCommands.get(); }
    // The audio layer the connections share; null while there is none.
    audio::I_Audio* audio_layer() const { return m_neighbours.audio; }
    // Null until the video layer is there.
    video::I_Screenshare_Manager* screenshare_manager() const { return m_neighbours.screenshare.get(); }
    video::I_Video_Queries* video_queries() const { return m_neighbours.videoQueries.get(); }
    // The instance's own file manager; null when the neighbours brought one.
    FileManager* file_manager() { return m_fileManager.get(); }
    // The file transfers every connection shares (the own file manager or the one the neighbours brought);
    // null only for a library without file transfers.
    I_File_Manager* transfer_manager() { return m_neighbours.fileManager; }
    // The audio layer; null while the library runs without one.
    audio::I_Audio* audio() { return m_neighbours.audio; }
    // Words of raw commands the host may send, and of incoming commands passed on to it as raw text.
    const std::set<std::string>& command_words() const { return m_commandWords; }
    const std::set<std::string>& notification_words() const { return m_notificationWords; }

private:
    void setUpLogging(int32_t logFlags, const char* logFolder);
    // The interface's hot reload: every sound device list is rebuilt.
    void hot_reload();
    // The chat route of a peer message: `text` to the host's chat sender under a new request id.
    void send_to_chat(uint32_t chatId, const std::string& text, Peer_Result result);
    // The server route: `command` on connection `connectionId` with a new return code.
    void send_to_server(uint64_t connectionId, std::optional<CommandBuilder> command, Peer_Result result);

    ClientUIFunctions m_functions;
    ClientUIFunctionsRare m_rareFunctions;
    ClientUIFunctionsHidden m_hidden{};
    // Declared before every other component so that it is destroyed after them all.
    std::unique_ptr<audio::I_Audio> m_audio;  // absent when the neighbours bring one or no factory
    std::unique_ptr<logging::LogFile> m_logFile;
    std::unique_ptr<logging::LogConsole> m_logConsole;
    std::unique_ptr<logging::LogUser> m_logUser;
    std::unique_ptr<UDPClient> m_udp;
    std::unique_ptr<FileManager> m_fileManager;  // absent when the neighbours bring one
    std::unique_ptr<IoContextWorker> m_ioWorker;
    Client_Lib_Neighbours m_neighbours;

    // Guards the next id and the registry, never held across a connection's calls; look-ups share it, and
    // every interface call on a connection makes one, from whichever thread the host calls on.
    Read_Mostly_Mutex m_registryLock;
    uint64_t m_nextId = 1;
    std::map<uint64_t, std::shared_ptr<ServerConnectionHandler>> m_registry;
    // Destroys connections whose last reference went on a library thread; emptied before the UDP client goes.
    std::unique_ptr<Connection_Teardown> m_teardown;

    std::set<std::string> m_commandWords;
    std::set<std::string> m_notificationWords;
    RandomNumberVLPWrapper m_random;
    Peer_Message_Manager m_peerMessages;
    video::Signalling_Sender m_signallingSender;
};

}  // namespace com::velmora::clientlib
