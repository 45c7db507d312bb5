// One connection of the client library to one voice server: its transport, its own-client, server and
// connection property sets, the table through which every command of the server reaches its handler, the
// sending of commands with return codes and the "clientupdate" flush of the own client's changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/client_ui_functions.h"
#include "velmora_client_lib/src/connect_status.h"
#include "velmora_client_lib/src/connection_interfaces.h"
#include "velmora_client_lib/src/function_ref.h"
#include "velmora_client_lib/src/internal_alive_check.h"
#include "velmora_client_lib/src/return_code_manager.h"
#include "velmora_client_lib/src/server_transport.h"
#include "velmora_client_lib/src/servercon_account_signing_text.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_client_lib/src/servercon_model_events.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/servercon_model_host.h"
#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_common_lib/src/chanclients/model_clock.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_common_lib/src/net/scbody.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/variables.h"

namespace boost::asio {
class io_context;
}

namespace com::velmora3::integrations {
class Background_Subscriptions;
}
namespace com::velmora3::vl_common {
class Background_Action_Observer;
}

namespace com::velmora {

class CommandBuilder;
class I_Timer_Clock;
class EccKeyPair;
class ParameterParser;
class RandomNumberVLPWrapper;
struct Account_Identity;


// Everything the handler is given besides its id, the host's tables and the random generator. Each
// neighbour may be absent (null or empty) until its subsystem exists; the transport factory is required.
struct Server_Connection_Services {
    Server_Transport_Factory transport;
    audio::I_Audio* audio = nullptr;
    clientlib::I_File_Manager* fileManager = nullptr;
    std::shared_ptr<video::I_Screenshare_Manager> screenshare;
    video::Stream_Command_Handler_Factory streamCommandHandler;
    // Wall-clock seconds since 1970 for the handshake's clock check and the once-a-second limit of client
    // variable requests; empty: the system clock.
    std::function<int64_t()> wallClock;
    // The monotonic clock of the channel tree (empty-since times), of the ignored-whisper reports and of the
    // playback shutdown; null: the steady clock. Must outlive the handler.
    const Model_Clock* modelClock = nullptr;
    // Waits between the attempts to open a busy sound device; empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> deviceRetrySleep;
    // Reads a client_myvelmora_id text (Base64 of the account schema's identity message) into a record: 0, or
    // 4608 when it is not a valid account identity; the library's connections read it with
    // read_account_identity_text. Empty: every non-empty id is refused with 4608.
    std::function<uint32_t(const std::string& text, Account_Identity& out)> readAccountIdentity;
    // The library's shared I/O context, on which the integration subscription retry waits, and the observer
    // that pauses and resumes background work. Without a context a retry the account side asks for is dropped.
    boost::asio::io_context* ioContext = nullptr;
    com::velmora3::vl_common::Background_Action_Observer* backgroundObserver = nullptr;
    // The retry's clock (tests); null: real time.
    std::shared_ptr<I_Timer_Clock> retryClock;
};

// Whom the own client's voice goes to: plain voice to the own channel, a whisper list, or a group whisper.
struct Talk_Settings {
    static constexpr int32_t TALK_NORMAL = 0;
    static constexpr int32_t WHISPER_LIST = 1;
    static constexpr int32_t WHISPER_GROUP = 2;

    std::vector<uint16_t> whisperClients;
    uint32_t whisperClientCount = 0;
    std::vector<uint64_t> whisperChannels;
    uint32_t whisperChannelCount = 0;
    uint8_t groupWhisperType = 0;
    uint8_t groupWhisperTargetMode = 0;
    uint64_t groupWhisperTargetId = 0;
    int32_t m_talkTarget = TALK_NORMAL;

    bool operator==(const Talk_Settings&) const = default;
};

using audio::Transmit_State;

class ServerConnectionHandler : public SCBody,
                                public SCBody_Pending_Connection_Limiter,
                                public Internal_Alive_Check,
                                public audio::I_Connection_Audio,
                                public video::I_Connection_Video,
                                public I_Handshake_Host {
public:
    // One entry of the command table: takes the parsed command and answers 0 or the code that ends the connection.
    using Command_Handler = std::function<uint32_t(ParameterParser& command)>;

    // Makes the property sets, the command table and the transport (which binds the UDP sockets on
    // `localPort`). `result` is 0, or 257 (unable to bind network port) when no socket could be bound: the
    // caller then destroys the handler at once. The tables and `forwardedCommands` must outlive the handler;
    // any table may be null.
    ServerConnectionHandler(uint64_t id, const ClientUIFunctions* ui, const ClientUIFunctionsRare* uiRare,
                            const ClientUIFunctionsHidden* uiHidden, RandomNumberVLPWrapper& random,
                            int32_t localPort, const std::set<std::string>& forwardedCommands,
                            Server_Connection_Services services, uint32_t& result);
    ~ServerConnectionHandler() override;

    ServerConnectionHandler(const ServerConnectionHandler&) = delete;
    ServerConnectionHandler& operator=(const ServerConnectionHandler&) = delete;

    // ---- Connection start and end --------------------------------------------------------------------------

    // Starts a connection: records the settings in the own client's properties, resolves the address, prepares
    // the transport and starts the INIT exchange that carries "clientinitiv"; the status becomes
    // STATUS_CONNECTING (reported to the host). Takes the identity over in every case. `account` (empty: none)
    // is the account identity clientinit proves; it is read only after the state check and wiped on every
    // road, and client_myvelmora_id is cleared (it holds only what the server accepts). Returns 0, 1797 (not
    // disconnected, which leaves everything as it was; bad address; transport refused the handshake start),
    // 1805 (no socket of the address's family) or 4608 (unreadable account identity, nothing changed); on
    // failure the status stays STATUS_DISCONNECTED.
    uint32_t startConnection(std::unique_ptr<EccKeyPair> identity, uint64_t keyOffset, const std::string& address,
                             uint16_t port, const std::string& nickname, const std::string& defaultChannel,
                             const std::string& defaultChannelPassword, const std::string& serverPassword,
                             const std::string& hardwareId, const std::optional<std::string>& metaData,
                             Account_Signing_Text account = Account_Signing_Text());
    // Ends the connection with `error`: status STATUS_DISCONNECTED, channel tree destroyed, own client id 0,
    // fresh property sets, no pending own-client updates; the host hears the change (with `error`) unless the
    // status already was STATUS_DISCONNECTED.
    void endConnection(uint32_t error);
    // Stops the transport's connection and ends the connection with `error`.
    void abortConnecting(uint32_t error);

    // ---- Receiving (SCBody) --------------------------------------------------------------------------------

    // The dispatcher: checks the status and the sender, parses the text and runs the command's handler; a
    // handler's error ends the connection with that code. Takes the packet over.
    void receiveCommand(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler, uint64_t logId,
                        int32_t flag) override;
    // Decides whether a received voice or whisper packet is heard (muted sender, own output muted, another
    // channel, too little talk power, refused whisper or codec, silent sender, unknown sender) and hands it to
    // the decode manager, with its voice data cleared when silenced; reports a refused whisper to the host at
    // most once a second per client and a new talk spurt as a talk status. Dropped without a decode manager,
    // from the own client id and when malformed. Takes the packet over.
    void receiveVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler, uint64_t logId,
                      int32_t flag) override;
    void receiveWhisperVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler, uint64_t logId,
                             int32_t flag) override;

    // ---- Sending -------------------------------------------------------------------------------------------

    // Sends a COMMAND with the caller's return code and/or an internal code (the own-client update's request
    // number). 1794 below STATUS_CONNECTED (below STATUS_CONNECTING with `handshake`); 1538 (logged, nothing
    // sent) when the caller's code begins with "__"; else 0 once the transport has the packet.
    uint32_t sendCommand(const CommandBuilder& command, const char* returnCode, const char* internalCode,
                         bool handshake, bool disconnect) override;
    // 1538 (logged as the send operations log it) for a caller's return code that begins with "__", which
    // belongs to the handler's own requests; 0 for any other code or none. Requests that change state before
    // they send check first with it.
    uint32_t checkCallerReturnCode(const char* returnCode) const;
    // Sends a COMMAND_LOW with an optional caller's return code. 1794 below STATUS_CONNECTED; 1538 for a code
    // that begins with "__" (reserved for the handler's own requests); else 0.
    uint32_t sendCommandLow(const CommandBuilder& command, const char* returnCode);
    // "getconnectioninfo" for a client; the result of sendCommand.
    uint32_t requestConnectionInfo(uint16_t clientId, const char* returnCode);
    // One object of an object-store presigned-URL request.
    struct S3ft_Object {
        std::string key;
        std::string verb;
        uint64_t length = 0;
    };
    // The object-store requests; each answers the result of sendCommand, or 768 (nothing sent) for a channel id
    // above 65535, which the command's 16-bit field cannot carry. Only the presigned-URL request encodes the
    // channel password; the others send the caller's text.
    uint32_t sendS3ftGetPresignedUrl(uint64_t channelId, const std::string& channelPassword,
                                     const std::vector<S3ft_Object>& objects, const char* returnCode);
    uint32_t sendS3ftDeleteFile(uint64_t channelId, const std::string& channelPassword, const std::string& key,
                                const char* returnCode);
    uint32_t sendS3ftRenameFile(uint64_t channelId, const std::string& channelPassword, const std::string& oldKey,
                                const std::string& newKey, const char* returnCode);
    uint32_t sendS3ftListFiles(uint64_t channelId, const std::string& channelPassword, const char* returnCode);
    uint32_t sendS3ftUploadDoneNotification(uint64_t channelId, const char* returnCode);
    // The sent form of a channel or server password (the host's encoder, or Base64 of its SHA-1).
    std::string encodePassword(const std::string& password) const;

    // ---- Integrations of the account side --------------------------------------------------------------------

    // Asks the account side for the user's subscription info for `requestData`; false when no integration
    // callbacks are registered (nothing is asked then). The answer arrives on the account side's thread: its
    // text becomes the own client's client_active_integrations_info (sent with a "clientupdate"), and a
    // nonzero delay asks again after that many seconds.
    bool request_user_subscription_info(const std::string& requestData);
    // Asks the account side for the user's integration types; once connected, the answer goes to the server as
    // "newintegrationrequestdata".
    void check_integration_status();

    // ---- Own client properties -----------------------------------------------------------------------------

    uint32_t setClientSelfVariableAsInt(size_t property, int32_t value) override;
    // The property set's error for a text that does not fit the property's type; else 0.
    uint32_t setClientSelfVariableAsString(size_t property, const std::string& value);
    uint32_t getClientSelfVariableAsInt(size_t property, int32_t& value);
    uint32_t getClientSelfVariableAsString(size_t property, std::string& value);
    // Sends what changed since the last send as one "clientupdate" with an internal return code that the
    // server's answer completes. 0, 1794 (below STATUS_CONNECTED), 3 (nothing changed), 1796 (every request
    // number is pending), 1538 (caller's code begins with "__") or the property set's error.
    uint32_t flushClientSelfUpdates(const char* returnCode) override;

    // ---- Messages, pokes, tokens and connection statistics from the server ----------------------------------
    // The dispatcher runs these for "notifytextmessage", "notifyclientpoke", "notifyconnectioninfo",
    // "notifyconnectioninforequest", "notifyserverconnectioninfo", "notifychatlogintoken" and
    // "notifyauthenticationtoken". Each takes the handler mutex and reports to the host with it held; each
    // answers 0, or the code that ends the connection: the parser's 1539/1540 for a missing or malformed
    // parameter (nothing is stored then), 1794 for a token before STATUS_CONNECTION_ESTABLISHING.
    uint32_t onNotifyTextMessage(ParameterParser& command);
    uint32_t onNotifyClientPoke(ParameterParser& command);
    // Another client's figures land in its cached set (with the totals and combined losses computed); the own
    // client's go to the transport's connection.
    uint32_t onNotifyConnectionInfo(ParameterParser& command);
    // Answers with "setconnectioninfo" (the own connection's figures) from STATUS_CONNECTED on; always 0.
    uint32_t onNotifyConnectionInfoRequest(ParameterParser& command);
    uint32_t onNotifyServerConnectionInfo(ParameterParser& command);
    // The token is handed to the host and neither kept nor logged.
    uint32_t onNotifyChatLoginToken(ParameterParser& command);
    uint32_t onNotifyAuthenticationToken(ParameterParser& command);

    // ---- Connection properties and statistics ---------------------------------------------------------------
    // Client id 0 or the own id means the own connection, whose figures are read live from the transport
    // (indexes 62-65 from the file manager); another client's come from its last "notifyconnectioninfo".
    // Results: 0; 1794 below STATUS_CONNECTED or without the transport's connection; 1795 for another client
    // without cached figures; 1796 for a value not known (yet); 1538 for an index the query does not serve or
    // that is no connection property; the file manager's code (1796 without one) for indexes 62-65.
    // Numeric out values are 0 unless a value is answered.
    uint32_t getConnectionStatus(int32_t& status);
    uint32_t getConnectionVariableAsUInt64(uint16_t clientId, size_t property, uint64_t& value);
    uint32_t getConnectionVariableAsDouble(uint16_t clientId, size_t property, double& value);
    uint32_t getConnectionVariableAsString(uint16_t clientId, size_t property, std::string& value);
    // Drops another client's cached figures: 0, or 512 when there are none.
    uint32_t cleanupConnectionInfo(uint16_t clientId);
    // The server's own figures from its last "notifyserverconnectioninfo": 0, 1794 below STATUS_CONNECTED, 1538
    // for an index that is no connection property.
    uint32_t getServerConnectionVariableAsUInt64(size_t property, uint64_t& value);
    uint32_t getServerConnectionVariableAsFloat(size_t property, float& value);

    // ---- Server, channel and client properties -------------------------------------------------------------
    // Every operation holds the handler mutex. A property index outside the group's prototype answers 1538.
    // The server's values: 1794 below STATUS_CONNECTED, else the property set's code (1540 for a value that is
    // not a number of the asked type).
    uint32_t getServerVariableAsInt(size_t property, int32_t& value);
    uint32_t getServerVariableAsUInt64(size_t property, uint64_t& value);
    uint32_t getServerVariableAsString(size_t property, std::string& value);
    // Edits: the first set opens the edit for `serverId` (`channelId`, 0 for a channel to be created); further
    // sets for that id write into it (the value's own conversion result is not reported); a set for another id
    // while an edit is open changes nothing and answers 1024 (channels: 768), logged as a warning. No
    // connection status is needed. The flushes below send and end the edit.
    uint32_t setServerVariableAsInt(uint64_t serverId, size_t property, int32_t value);
    uint32_t setServerVariableAsUInt64(uint64_t serverId, size_t property, uint64_t value);
    uint32_t setServerVariableAsDouble(uint64_t serverId, size_t property, double value);
    uint32_t setServerVariableAsString(uint64_t serverId, size_t property, const std::string& value);
    uint32_t setChannelVariableAsInt(uint64_t channelId, size_t property, int32_t value);
    uint32_t setChannelVariableAsUInt64(uint64_t channelId, size_t property, uint64_t value);
    uint32_t setChannelVariableAsString(uint64_t channelId, size_t property, const std::string& value);
    // A channel's values: 1794 below STATUS_CONNECTION_ESTABLISHING or without a tree, 768 for a channel the
    // tree does not hold, else the property set's code.
    uint32_t getChannelVariableAsInt(uint64_t channelId, size_t property, int32_t& value);
    uint32_t getChannelVariableAsUInt64(uint64_t channelId, size_t property, uint64_t& value);
    uint32_t getChannelVariableAsString(uint64_t channelId, size_t property, std::string& value);
    // A client's values: 1794 below STATUS_CONNECTION_ESTABLISHING or without a tree (the text getter answers
    // 512 for client id 0 before that). client_flag_talking answers from the talkers and client_is_muted from
    // the locally muted clients (both 0 for a client the tree does not hold); any other property needs the
    // client in the tree (512 otherwise).
    uint32_t getClientVariableAsInt(uint16_t clientId, size_t property, int32_t& value);
    uint32_t getClientVariableAsUInt64(uint16_t clientId, size_t property, uint64_t& value);
    // The text goes to `take` while this handler's lock still keeps it in place, so a caller that copies it
    // anyway (the plain interface hands out a heap copy) copies it once.
    uint32_t getClientVariableAsString(uint16_t clientId, size_t property, Function_Ref<void(StringRef)> take);
    // Lists of the tree: 0, or 1794 without a tree; 768/512 for a channel/client it does not hold.
    uint32_t getClientList(std::vector<uint16_t>& clientIds);
    uint32_t getChannelList(std::vector<uint64_t>& channelIds);
    uint32_t getChannelClientList(uint64_t channelId, std::vector<uint16_t>& clientIds) override;
    // The client's channel (0 when that channel is gone).
    uint32_t getChannelOfClient(uint16_t clientId, uint64_t& channelId);
    // The channel's parent (0 for a top-level channel).
    uint32_t getParentChannelOfChannel(uint64_t channelId, uint64_t& parentId);
    // Whether "clientgetvariables" may go out for the client now: 0 (and the second is recorded), 1796 when a
    // request for it already went out in this wall-clock second, 1794 without a tree, 512 for an unknown client.
    uint32_t checkClientVariablesRequest(uint16_t clientId);
    // Whole seconds the channel has been empty: 0 with `seconds`; 1794 without a tree, 1037 for a server build
    // below 1378804406, 768 unknown channel, 528 when it or a parent is not subscribed, 772 when occupied.
    uint32_t getChannelEmptySeconds(uint64_t channelId, int32_t& seconds);

    // ---- Edit flushes ---------------------------------------------------------------------------------------
    // "serveredit" with "sid" and what the edit changed (against the current server's values when `serverId`
    // is its virtualserver_id, else every value set; quotas transformed for servers below protocol 8; a set
    // password once more at the end). 1024 without an open server edit or for another id (the edit stays);
    // otherwise the send's result, and the edit is gone.
    uint32_t flushServerUpdates(uint64_t serverId, const char* returnCode);
    // "channeledit" with "cid" and the changed values. 3 without an open channel edit or when nothing changed
    // (the edit is gone); 768 for another id (edit kept) or a channel the tree does not hold (edit gone); 1794
    // below STATUS_CONNECTION_ESTABLISHING or without a tree (edit kept); else the send's result.
    uint32_t flushChannelUpdates(uint64_t channelId, const char* returnCode);
    // "channelcreate" with "cpid" and the edit's values. 768 without an open edit, or while an existing channel
    // is being edited (edit kept); else the edit is gone and the send's result is answered (1794 before
    // STATUS_CONNECTED).
    uint32_t flushChannelCreation(uint64_t parentId, const char* returnCode);
    // "clientupdate client_is_recording=1/0" from STATUS_CONNECTED on (the send's result); 0 and nothing sent
    // before. The own properties change only when the server's notification arrives.
    uint32_t sendClientRecording(bool recording);

    // ---- Client actions -------------------------------------------------------------------------------------
    // Leaves the server: "clientdisconnect" (with reasonid 8 and the message when it is not empty) marked as the
    // disconnect command; the connection ends when the server's leave notification or the loss arrives. 1794
    // when disconnected; while connecting the attempt is aborted at once (0, reported with error 0).
    uint32_t stopConnection(const std::string& message);
    // Stops the transport and tears the connection down with error 0.
    void abortConnection() { abortConnecting(0); }
    // "clientkick" with the reason and message and one "clid" group per id of the 0-terminated array (null:
    // none). The send's result.
    uint32_t sendClientKick(const uint16_t* clientIds, const std::string& message, uint16_t reasonId,
                            const char* returnCode);
    // "clientmute"/"clientunmute" for the `count` ids that change the local mute set (the own id never); each
    // is reported as a client update. 1794 below STATUS_CONNECTION_ESTABLISHING; 0 without sending when no id
    // changes; else the send's result (the mute set keeps the change even when the send is refused).
    uint32_t sendClientMute(bool mute, size_t count, const uint16_t* clientIds, const char* returnCode);
    // "updatemyvlid" with the account identity's proof for this connection, or with a bare "myVelmoraId" to
    // delete it (0 without sending when none is set). 1794 below STATUS_CONNECTED, without the tree, the own
    // client in it or the connection's keys; 4608 for an id that does not read as an account identity. An
    // empty `account` deletes it.
    uint32_t updateAccountId(const Account_Signing_Text& account);
    // "updatemyvldata" with the certificate, and the badges / avatar when not empty or when flag bit 0 / bit 1
    // asks for them. 0, or 1794 below STATUS_CONNECTED (nothing sent).
    uint32_t updateAccountData(const std::string& certificate, const std::string& badges, const std::string& avatar,
                               uint32_t flags);
    // The channel a "/"-separated name path (or "/<id>") names, 0 when none: 0, or 1794 below
    // STATUS_CONNECTION_ESTABLISHING.
    uint32_t getChannelIDFromPath(const std::string& path, uint64_t& channelId);

    // ---- Talk settings, whisper lists and the transmit decision --------------------------------------------
    // For `targetClientId` 0 or the own id: the own whisper list (setOwnWhisperList with ids 0 and the own id
    // left out). For another client: "setwhisperlist" as a low-priority command: 1541 for more than 255 channel
    // or client ids, else the send's result (1794 before STATUS_CONNECTED).
    uint32_t setWhisperList(uint16_t targetClientId, size_t channelCount, const uint64_t* channelIds,
                            size_t clientCount, const uint16_t* clientIds, const char* returnCode);
    // Pending talk target: the lists (whisper list when either is non-empty, plain voice otherwise). 1541 for
    // more than 64 entries in either list (nothing changes), else 0.
    uint32_t setOwnWhisperList(const std::vector<uint64_t>& channelIds, const std::vector<uint16_t>& clientIds);
    // Pending talk target: group whisper; the lists stay. Always 0.
    uint32_t setGroupWhisper(uint8_t type, uint8_t targetMode, uint64_t targetId);
    // Called by the capture side for every frame. Takes over changed talk settings (now, or after the voice
    // sender's current packet with `defer`) and decides whether the own voice may go out.
    Transmit_State getTransmitState(bool defer) override;
    // 0 normal, 1 played back locally only, 2 played back and sent, 3 neither (the caller checks the range).
    void setLocalTestMode(int32_t mode);
    bool isLocalTestModeOne();
    // The clients whose whispers are accepted; id 0 stands for "everybody" in add and remove.
    uint32_t addToWhisperAllowList(uint16_t clientId);
    uint32_t removeFromWhisperAllowList(uint16_t clientId);
    std::vector<uint16_t> getWhisperAllowList();
    bool isInWhisperAllowList(uint16_t clientId);
    // Replaces the list with the ids of a 0-terminated array (null: empty); "everybody" stays as it was.
    uint32_t setWhisperAllowList(const uint16_t* clientIds);
    // Copies taken under the handler mutex.
    Talk_Settings pendingTalkSettings();
    Talk_Settings currentTalkSettings();
    bool talkSettingsDeferred();

    // ---- Voice out and in, talk status --------------------------------------------------------------------------
    // One encoded frame of the own voice (see I_Connection_Audio): a voice, whisper or group-whisper packet as
    // the current talk settings say (silence after silence sends nothing; the voice packet id advances by one
    // frame either way); in local test modes 1 and 2 also played back locally as client 0. 0, or 1794 while
    // not connected and no local test mode is set.
    uint32_t sendVoice(uint32_t length, const uint8_t* data, int32_t codec) override;
    // Sets the own client's client_flag_talking (reported when it changed), tells the playback and reports the
    // talk status with the whisper flag of the current talk target, every call.
    void setOwnTalkStatus(uint32_t status) override;
    // One more / one fewer running talk spurt of a client, normal and whispered counted apart; the host hears
    // the first start and the last stop of each kind. Client id 0 is ignored; a stop without a start is logged.
    void clientStartedTalking(uint16_t clientId, bool whisper);
    void clientStoppedTalking(uint16_t clientId, bool whisper) override;
    // The running spurts of each talking client: (normal, whispered).
    std::map<uint16_t, std::pair<int32_t, int32_t>> talkers();
    // The voice packet id the next frame gets.
    uint16_t nextVoicePacketID();

    // ---- Sound devices of the connection ------------------------------------------------------------------------
    // Open a device through the sound device manager, up to four attempts while it answers 2326 (busy), 100 ms
    // apart with every lock released; then client_input_hardware / client_output_hardware becomes 1 and is
    // sent. The capture uses the own channel's codec and quality (codec 4, quality 10 before the own client is
    // in the tree). client_input_hardware becomes 1 only when the capture receives its device's voice: one
    // opened while another connection is in use waits for its activation. 0, or the manager's error (2310 /
    // 2311 without an audio layer).
    uint32_t openCaptureDevice(const std::string& modeId, const std::string& deviceId);
    uint32_t openPlaybackDevice(const std::string& modeId, const std::string& deviceId);
    // Close the device at once; client_input_hardware / client_output_hardware goes to 0 (sent when it was set).
    void closeCaptureDevice();
    void closePlaybackDevice();
    // Lets the playback drain first: notes the time, asks the playback to finish and releases it at once when
    // it is idle, else when the playback calls completePlaybackShutdown. Nothing without an open playback or
    // while a shutdown is pending.
    void shutdownPlaybackGracefully();
    // The audio side's re-activation (a device that came back): captures only when this is the connection
    // the host uses. 0; 3 when client_input_hardware is already set; the capture side's error.
    uint32_t activateCaptureDevice() override;
    // The host's activation: names this connection the one in use (every other connection's capture ends), then
    // activates its capture as above.
    uint32_t activateCaptureDeviceInUse();
    void onCaptureDeviceClosed() override;
    uint32_t pausePlayback() override;
    uint32_t resumePlayback() override;
    bool completePlaybackShutdown() override;
    int64_t getPlaybackCloseRequestTime() override { return m_playbackClosingSince.load(); }
    // A key was pressed: 0, or 2308 without an open capture.
    uint32_t notifyKeyPressed();

    // ---- Audio settings, wave files, playback streams, volume and 3D --------------------------------------------
    // Forwards to the connection's preprocessor (2304 without one), encoder (2308 without one) or playback (2309
    // without an open playback); otherwise the audio layer's answer. A non-finite number answers 1538 and
    // nothing is forwarded. Switching echo cancelling ("echo_canceling", "aec") on or off re-pairs the capture
    // device with the playback device (or none).
    uint32_t getPreProcessorInfoValue(const std::string& ident, float& value);
    uint32_t getPreProcessorConfigValue(const std::string& ident, std::string& value);
    uint32_t setPreProcessorConfigValue(const std::string& ident, const std::string& value);
    uint32_t getEncodeConfigValue(const std::string& ident, std::string& value);
    uint32_t getPlaybackConfigValue(const std::string& ident, float& value);
    uint32_t setPlaybackConfigValue(const std::string& ident, const std::string& value);
    uint32_t playWaveFile(const std::string& path);
    // 1542 for a null handle; 0 with handle 0 and nothing played while client_output_hardware is 0.
    uint32_t playWaveFileHandle(const std::string& path, bool loop, uint64_t* handle);
    uint32_t pauseWaveFileHandle(uint64_t handle, uint8_t pause);
    uint32_t closeWaveFileHandle(uint64_t handle);
    uint32_t set3DListenerAttributes(const audio::Vector_3D* position, const audio::Vector_3D* forward,
                                     const audio::Vector_3D* up);
    uint32_t set3DWaveAttributes(uint64_t handle, const audio::Vector_3D& position);
    uint32_t set3DSettings(float distanceFactor, float rolloffScale);
    // Streams of the host's own audio: 2309 unless client_output_hardware is set and no playback shutdown is
    // pending; 1542 for a null handle.
    uint32_t createPlaybackHandle(uint16_t* handle);
    uint32_t pausePlaybackHandle(uint16_t handle, uint8_t pause);
    uint32_t closePlaybackHandle(uint16_t handle);
    uint32_t feedPlaybackHandle(uint16_t handle, const float* samples, uint64_t sampleCount);
    // Stores the volume (limited to -30..40 dB) as the client's client_volume_modificator and hands it to an
    // open playback. 0 or the playback's answer; 1794 below STATUS_CONNECTION_ESTABLISHING; 512 unknown client.
    uint32_t setClientVolumeModifier(uint16_t clientId, float decibels);
    // Stores the client's position and hands it to the playback: 0 or its answer; 2309 without an open playback
    // (the position stays stored); 1794; 512.
    uint32_t set3DClientAttributes(uint16_t clientId, const audio::Vector_3D& position);
    // The stored position; the zero vector for client 0, an unknown client or below ESTABLISHING (logged).
    audio::Vector_3D get3DClientPosition(uint16_t clientId) override;

    // ---- Server variables -----------------------------------------------------------------------------------
    // "servergetvariables": the send's result.
    uint32_t requestServerVariables();

    // ---- Accessors -----------------------------------------------------------------------------------------

    uint64_t getServerConnectionHandlerID() const override { return m_serverConnectionHandlerID; }
    int32_t getConnectStatus() const override { return m_connectStatus.load(); }
    uint16_t getClientID() override;
    uint16_t getClientIDUnlocked() override { return m_clientID; }
    // The own client id read under the handler mutex, for the library interface (which holds no table).
    uint16_t getClientIDLocked();
    // The channel the own client is in, 0 while it is in none; under the handler mutex, or as it stands.
    uint64_t getOwnChannelID() override;
    uint64_t getOwnChannelIDUnlocked() override { return m_model.ownChannelID(); }
    // The bound socket of the server address's family (IPv4 for an IPv4 server, else IPv6); null when this
    // handler has none.
    std::shared_ptr<GenericSocketData> findLocalSocket() const;
    int32_t getServerProtocolVersion() const { return m_serverProtocolVersion; }
    clientlib::Json_Return_Code_Manager& getReturnCodeManager() override { return m_returnCodeManager; }
    // Switches the stream-information subscription of the connection's stream command handler: its result, or
    // 2 when the connection has no such handler.
    uint32_t setStreamInfoSubscribed(bool subscribe)
    {
        return m_streamCommandHandler ? m_streamCommandHandler->setStreamInfoSubscribed(subscribe)
                                      : uint32_t{ERROR_not_implemented};
    }
    // The streams the connection's stream command handler has learned (none without one).
    std::vector<clientlib::Stream_Info> streamInfos()
    {
        return m_streamCommandHandler ? m_streamCommandHandler->streamInfos() : std::vector<clientlib::Stream_Info>{};
    }
    std::optional<clientlib::Stream_Info> findStreamInfo(uint16_t clientId, const std::string& serverSessionId)
    {
        return m_streamCommandHandler ? m_streamCommandHandler->findStreamInfo(clientId, serverSessionId)
                                      : std::nullopt;
    }
    bool registerCommandParser(const std::string& word, video::Command_Parser parser) override;
    bool registerPayloadHandler(std::type_index type, video::Payload_Handler handler) override;
    // A copy of a property set, taken under the handler mutex.
    Variables clientSelfVariables();
    Variables clientSelfSentVariables();
    Variables clientSelfConfirmedVariables();
    Variables serverVariables();
    // Own-client updates sent and not answered yet, by request number.
    std::map<uint16_t, std::string> pendingSelfUpdates();
    // The playback and decoder objects of this connection once its playback device is open; null to detach.
    void setPlaybackObjects(audio::I_Playback* playback, audio::I_Decode_Manager* decodeManager);
    const VL_Endpoint_Both& serverAddress() const { return m_serverAddress; }
    // The channel, client and subscription handlers with the connection's tree. Read their state only while
    // holding the lock of lockModel().
    Server_Model_Handlers& model() { return m_model; }
    std::unique_lock<std::recursive_mutex> lockModel() { return std::unique_lock(m_mutex); }

private:
    // I_Handshake_Host
    uint64_t handshakeLogId() override { return m_serverConnectionHandlerID; }
    void finishInit() override;
    std::unique_lock<std::recursive_mutex> lockHandler() override { return std::unique_lock(m_mutex); }
    bool isConnecting() override { return m_connectStatus.load() == STATUS_CONNECTING; }
    std::shared_ptr<Connection> serverConnection() override;
    EccKeyPair* identity() override { return m_pIdentity.get(); }
    uint32_t sendHandshakeCommand(const std::string& text) override;
    bool refusesServerIdentifier(const std::string& identifier) override;
    uint32_t sendClientInit() override;

    // Reads the account identity `account` into `out` through the services' reader: false when it does not read
    // or the record is not valid.
    bool readAccount(const Account_Signing_Text& account, Account_Identity& out) const;

    // The model handlers' view of this handler. A member rather than a base: the model works on the property
    // sets themselves, while the handler's public accessors hand out copies taken under the lock.
    class Model_Host final : public I_Model_Host {
    public:
        explicit Model_Host(ServerConnectionHandler& owner) : m_owner(owner) {}
        uint64_t handlerID() const override;
        int32_t connectStatus() const override;
        int32_t exchangeConnectStatus(int32_t status) override;
        uint16_t clientID() const override;
        std::recursive_mutex& handlerMutex() override;
        std::recursive_mutex& audioMutex() override;
        Variables& clientSelfVariables() override;
        Variables& clientSelfSentVariables() override;
        Variables& clientSelfConfirmedVariables() override;
        uint32_t sendCommand(const CommandBuilder& command) override;
        bool hasDecodeManager() const override;
        void resetClientDecoder(uint16_t clientID, int32_t flag) override;
        bool isClientTalking(uint16_t clientID) override;
        void dropConnectionPlayback() override;
        bool hasPlayback() const override;
        void removePlaybackClient(uint16_t clientID) override;
        void setPrioritySpeaker(uint16_t clientID, bool prioritySpeaker) override;
        bool hasEncoder() const override;
        void setEncoder(int32_t codec, uint32_t quality) override;
        void recordClientMove(uint16_t clientID, int32_t visibility, ChannelID from, ChannelID to) override;
        void processClientMoveBatch() override;
        void stopPacketHandler() override;
        void checkIntegrationStatus() override;
        void resetPropertySets() override;
        void resetConnectionState() override;

    private:
        ServerConnectionHandler& m_owner;
    };

    void buildCommandTable();
    // Fresh own-client, server and connection property sets (the own client's with its built-in values).
    void resetPropertySets();
    void reportConnectStatus(int32_t status, uint32_t error);
    // Lets the playback side apply its comfort-noise setting to this connection (accepted or ended).
    void refreshPlaybackOption();
    void reportSelfChange(size_t property, const std::string& oldText, const std::string& newText);
    // Resolves the address text (a literal, "[v6]", or a host name) into m_serverAddress; 0 or 1797.
    uint32_t resolveServerAddress(const std::string& address, uint16_t port);
    // True when the command came from where this connection's commands must come from.
    bool isExpectedSender(const VL_Endpoint_Both& sender, bool pseudoCommand);
    void failConnection(uint32_t error);
    void logWarning(const std::string& text);

    // Command handlers.
    uint32_t onInitivexpand(ParameterParser& command);
    uint32_t onInitivexpand2(ParameterParser& command);
    uint32_t onInitivxalpha(ParameterParser& command);
    uint32_t onInitserver(ParameterParser& command);
    uint32_t onError(ParameterParser& command);
    uint32_t onNotifyServerEdited(ParameterParser& command);
    uint32_t onNotifyServerUpdated(ParameterParser& command);
    uint32_t onSetWhisperList(ParameterParser& command);
    uint32_t onConnectionLost(ParameterParser& command);
    uint32_t onConnectFailed(ParameterParser& command);
    // The transport dropped the connection at the end of the goodbye's grace period.
    uint32_t onDisconnected(ParameterParser& command);
    uint32_t onNewIp(ParameterParser& command);
    uint32_t onTimerEvent(ParameterParser& command);
    // Applies server properties of a notification (quota values of old servers transformed). 0 or the error.
    uint32_t applyServerProperties(ParameterParser& command);

    // The relay handlers' view of this handler.
    class Relay_Host final : public I_Relay_Host {
    public:
        explicit Relay_Host(ServerConnectionHandler& owner) : m_owner(owner) {}
        uint64_t handlerID() const override;
        int32_t connectStatus() const override;
        std::recursive_mutex& handlerMutex() override;
        ChanClients* chanClients() override;
        clientlib::I_File_Manager* fileManager() override;
        std::string serverAddressText() override;
        uint32_t sendCommand(const CommandBuilder& command, const char* returnCode) override;
        clientlib::Json_Return_Code_Manager& returnCodeManager() override;
        bool requestUserSubscriptionInfo(const std::string& requestData) override;

    private:
        ServerConnectionHandler& m_owner;
    };

    // The account side's answers, run under the claim of their held token.
    void onSubscriptionInfo(const std::string& requestData, const std::string& info, uint32_t retrySeconds);
    void onIntegrationTypes(const std::string& types);

    const uint64_t m_serverConnectionHandlerID;
    const ClientUIFunctions* const m_ui;
    const ClientUIFunctionsRare* const m_uiRare;
    const ClientUIFunctionsHidden* const m_uiHidden;
    RandomNumberVLPWrapper& m_random;
    Server_Connection_Services m_services;
    const std::set<std::string>& m_forwardedCommands;

    // Held by the dispatcher's checks, by handlers while they work and while commands are built and sent.
    std::recursive_mutex m_mutex;
    // Guards the audio side and the teardown; taken before m_mutex.
    std::recursive_mutex m_audioMutex;
    std::recursive_mutex m_captureMutex;

    std::map<std::string, Command_Handler> m_commandHandlers;
    std::unordered_map<std::string, video::Command_Parser> m_commandParsers;
    std::unordered_map<std::type_index, video::Payload_Handler> m_payloadHandlers;

    std::unique_ptr<I_Server_Transport> m_transport;
    std::vector<std::shared_ptr<GenericSocketData>> m_sockets;
    std::unique_ptr<Server_Connection_Handshake> m_handshake;
    Reply_Position m_currentReply;  // where the handshake answer being handled sits in the COMMAND stream
    std::unique_ptr<EccKeyPair> m_pIdentity;
    std::string m_dialledAddress;

    uint16_t m_clientID = 0;
    std::atomic<int32_t> m_connectStatus{STATUS_DISCONNECTED};
    VL_Endpoint_Both m_serverAddress;
    std::unique_ptr<Variables> m_pClientSelfVariables;
    // Whether the own output is muted (either of its two properties), for the decision on each voice packet.
    Variables_Reading<bool> m_selfOutputMuted;
    std::unique_ptr<Variables> m_pClientSelfSentVariables;
    std::unique_ptr<Variables> m_pClientSelfConfirmedVariables;
    std::unique_ptr<Variables> m_pcurServerVariables;
    std::unique_ptr<Variables> m_pConnectionVariables;
    int32_t m_serverProtocolVersion = -1;
    uint64_t m_serverBuild = 0;
    int32_t m_clientUpdatePending = 0;
    std::string m_hardwareID;
    // The account identity read at the start, from then until the clientinit that proves it.
    std::unique_ptr<Account_Identity> m_accountIdentity;

    bool m_nicknameSet = false;
    bool m_channelCommanderSet = false;
    uint16_t m_selfUpdateCounter = 0;
    std::map<uint16_t, std::string> m_pendingSelfUpdates;
    int32_t m_timerEventCounter = 0;

    audio::I_Playback* m_pPlayBack = nullptr;
    audio::I_Decode_Manager* m_pDecodeManager = nullptr;
    bool m_fileManagerRegistered = false;

    clientlib::Json_Return_Code_Manager m_returnCodeManager;
    std::unique_ptr<video::I_Stream_Command_Handler> m_streamCommandHandler;

    // The channel list, channel, client and subscription handlers and the tree they keep; they report through
    // the host's tables and reach the rest of the connection through m_modelHost.
    Model_Host m_modelHost{*this};
    UI_Model_Events m_modelEvents{m_ui, m_uiRare, m_uiHidden};
    Server_Model_Handlers m_model{m_modelHost, m_modelEvents,
                                  m_services.modelClock ? *m_services.modelClock : Model_Clock::steady()};

    // Clients currently talking, with their running talk spurts of each kind; an entry exists while one of its
    // counters is not 0. Filled by the voice path.
    struct Talk_Counters {
        int32_t m_TalkingNormally = 0;
        int32_t m_Whispering = 0;
    };
    std::map<uint16_t, Talk_Counters> m_talkers;

    // Voice sending.
    uint16_t m_voicePacketID = 1;
    uint16_t m_loopbackVoicePacketID = 1;
    int32_t m_voicePacketsSinceTalkStart = 0;  // up to 5: the packets of a spurt that carry the ping byte
    uint16_t m_talkingClientID = 0;            // the own id the running spurt's start was reported with
    bool m_wasSendingVoice = false;
    // "clientdisconnect" went out: nothing more is sent on this connection until it starts again.
    bool m_disconnectSent = false;
    // Builds and sends one voice packet of the current talk settings (under both mutexes).
    void sendVoicePacket(const uint8_t* data, uint32_t length, int32_t codec, uint32_t frameCount);
    // The trailing byte of the next voice packet: 3 x the own ping deviation while the spurt is young.
    uint8_t voiceTrailingByte();

    // Voice receipt: when each client's last ignored whisper was reported (monotonic ms).
    std::map<uint16_t, uint64_t> m_ignoredWhisperReportTimes;
    // Reports a talk status to the host (entry 24).
    void reportTalkStatus(uint32_t status, bool whisper, uint16_t clientId);
    // Tells the host that a whisper of the client was ignored, at most once a second (under the handler mutex).
    void reportIgnoredWhisper(uint16_t clientId);

    // Sound devices: set by the sound device manager while the devices are open (under the capture mutex and
    // the audio mutex respectively).
    audio::I_PreProcessor* m_pPreProcessor = nullptr;
    audio::I_Encoder* m_pEncoder = nullptr;
    // Since when (monotonic ms) the playback is being shut down gracefully; 0 while it is usable.
    std::atomic<int64_t> m_playbackClosingSince{0};
    // The playback was released since it was opened (the release happens once).
    std::atomic<bool> m_playbackReleased{false};
    uint64_t monotonicMs() const;
    // Opens a device with the retries of busy devices; `attempt` makes one try under the locks it needs.
    uint32_t openWithRetries(const std::function<uint32_t()>& attempt);
    // Sets client_input_hardware / client_output_hardware to 1 and sends the own changes; clears it and sends
    // them only when it was set.
    void raiseHardwareFlag(size_t property);
    void clearHardwareFlag(size_t property);
    // Pause: the playback holds this connection's senders and client_output_hardware goes to 0; resume undoes
    // it. Nothing without an open playback.
    uint32_t setPlaybackPaused(bool pause);
    // Pairs the capture device with the playback device of the same mode when echo cancelling is on, else none.
    void associateEchoCanceller();
    // Runs `forward` on the playback under the audio mutex; 2309 without an open playback.
    uint32_t withPlayback(const std::function<uint32_t(audio::I_Playback&)>& forward);
    // The playback for the host's streams: null unless client_output_hardware is set, the playback is open and
    // no graceful shutdown is pending (checked under the handler mutex, used without it).
    audio::I_Playback* streamPlayback();
    // Drops the playback objects, closes the playback through the manager and clears client_output_hardware;
    // the manager's answer.
    uint32_t closePlaybackNow();

    // The last figures the server sent about each other client ("notifyconnectioninfo"); emptied when the
    // connection ends, so another server's client with the same id never inherits them.
    std::map<uint16_t, std::unique_ptr<Variables>> m_clientConnectionInfos;

    // The open server and channel edits (at most one each); m_editChannelID 0 is a channel to be created.
    std::unique_ptr<Variables> m_pEditServerVariables;
    uint64_t m_editServerID = 0;
    std::unique_ptr<Variables> m_pEditChannelVariables;
    uint64_t m_editChannelID = 0;

    // Talk settings: written by the host (pending), used by the voice sender (current).
    Talk_Settings m_PendingTalkSettings;
    Talk_Settings m_CurrentTalkSettings;
    bool m_talkSettingsChanged = false;
    bool m_talkSettingsDeferred = false;
    // This connection's run of the input deactivation hang-over (guarded by m_mutex, as getTransmitState is).
    audio::Input_Deactivation_Countdown m_inputDeactivationCountdown;
    int32_t m_localTestMode = 0;
    std::set<uint16_t> m_whisperAllowList;
    bool m_whisperAllowAll = false;

    // Helpers of the property and statistics queries.
    // Wall-clock seconds since 1970 (m_services.wallClock or the system clock).
    int64_t wallClockSeconds() const;
    // The tree once the status is at least STATUS_CONNECTION_ESTABLISHING; null otherwise.
    ChanClients* establishedTree();
    // Take the handler mutex, check status, tree, index and object as the getters' contracts say, then let
    // `read` (uint32_t(const Variables&), answering the read's error code) read one property of the set.
    // Templates used only where they are defined: the getters run them on every host read.
    template <class Read>
    uint32_t readServer(size_t property, Read&& read);
    template <class Read>
    uint32_t readChannel(uint64_t channelId, size_t property, Read&& read);
    // The talking and muted flags go to `answerFlag` (void(bool)) instead.
    template <class Read, class Answer_Flag>
    uint32_t readClient(uint16_t clientId, size_t property, Read&& read, Answer_Flag&& answerFlag);
    // Opens the edit on first use and lets `write` set the value: 0, 1538, or 1024 / 768 for another id.
    uint32_t editServer(uint64_t serverId, size_t property, const std::function<void(Variables&)>& write);
    uint32_t editChannel(uint64_t channelId, size_t property, const std::function<void(Variables&)>& write);
    // A numeric connection figure for the queries (under the handler mutex): into `count` for the unsigned
    // query, into `value` for the double one (`doubleQuery`).
    uint32_t connectionFigure(uint16_t clientId, size_t property, bool doubleQuery, uint64_t& count, double& value);
    // Reads "token" and hands it to the host's `callback` when set (1794 before STATUS_CONNECTION_ESTABLISHING).
    using Token_Callback = void (*)(uint64_t connectionId, const char* token);
    uint32_t passTokenOn(ParameterParser& command, Token_Callback callback);

    // The lists and notices relayed to the host, the transfer notices and the object-store answers.
    Relay_Host m_relayHost{*this};
    Server_Relay_Handlers m_relay{m_relayHost, m_ui, m_uiRare};
    // Waits to ask the account side again for subscription info; null without the library's I/O context.
    std::shared_ptr<com::velmora3::integrations::Background_Subscriptions> m_pBackgroundSubscriptions;
};

}  // namespace com::velmora
