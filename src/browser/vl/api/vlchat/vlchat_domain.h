// The chat domain of the page's API over the outside chat library: it opens and initialises the library,
// keeps one record per chat connection (the account's central chat, or a voice server's chat logged in with
// a login token the voice server hands out), relays the library's events to the pages, answers the
// library's contact, token and group-session questions from the account side, and forwards the room,
// message, member and search requests and the list queries. Every library request runs on the one chat
// worker, in the order the page made it. Without a usable library every chat method answers 4 at once.
// One per process, as a part of the binding object; page methods run on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

#include "binding/vl_api_binding_base.h"
#include "shell/variant_type.h"
#include "api/vlchat/vlchat_records.h"
#include "binding/vlchat_calls.h"
#include "myvelmora/vlchat_services.h"
#include "voice_bridge/chat_clientlib_commands.h"
#include "vlchat/vlchat_types.h"

namespace com::velmora::client::ui {

namespace decentral {
class WellKnownCache;
}
class VLBindingBrowser;


class VLBindingBrowserVLChat : public VLBindingBaseVLChat<VLBindingBrowserVLChat> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // A connect that waits for a login token longer than this is answered 1.
  static constexpr std::chrono::seconds kTokenWait{30};
  // How long a contact question of the library waits for the account's chat service.
  static constexpr std::chrono::seconds kServiceWait{10};

  // Opens the chat library ("libvlchat_client_lib.so" from the executable's folder first), checks its
  // version and initialises it with the log function and the two service tables; a missing, incomplete or
  // too old library leaves the domain not ready (logged). `owner` sends the events (null sends none).
  explicit VLBindingBrowserVLChat(VLBindingBrowser* owner);
  // The shutdown below, if it has not run.
  ~VLBindingBrowserVLChat() override;

  // Ends the domain, once (the binding calls it first thing in its own shutdown; later calls do nothing):
  // no library callback reaches a page or the account side afterwards; each connection publishes its status
  // with an empty "servers" array, is stopped, stores its save data and is destroyed (one the library refuses
  // to destroy keeps its event table, which the library may still call); creations under way
  // answer 4; the worker stops (queued calls are dropped unanswered, a queued voice-server command is
  // answered 1) and is joined. The library stays loaded for the process.
  void shutdownChat();

  // The chat log's level; levels below warning become info. Sets the flush level alike.
  static void setLogLevel(spdlog::level::level_enum level);
  bool chatLibraryReady() const { return m_calls && m_calls->ready(); }

  // The account side the domain asks (credentials, homebases, contacts, group sessions, tokens). Any part
  // may be null; any thread.
  void setAccountServices(myvelmora::VLChat_Account_Services services);
  myvelmora::VLChat_Account_Services accountServices() const;

  // ---- the voice bridge's ----
  // A voice server's call into the chat library: `reply` is called once, with the library's answer, or
  // with 1 and a null text when the library lacks the function or the domain stops first.
  void clientlib_command(uint32_t number, const std::string& command, std::function<void(uint32_t, const char*)> reply);
  // The voice server's chat login token for a connection: logs in the chat connection waiting for it.
  void onChatLoginToken(uint64_t connectionId, const std::string& token);
  // A voice connection's status; at 0 a connect waiting for its token is answered 1794.
  void onVoiceConnectionStatus(uint64_t connectionId, int status);
  // Tells the library that the sessions it exported to the account cloud are gone (the account's item
  // fallback); nothing without the library.
  void resetSessionCloudExportedFlag();
  // Answers 1 to every connect whose token has waited kTokenWait (a timer of the domain calls it each
  // second; tests call it after moving the clock).
  void expirePendingConnects();

  // ---- the account's chat identifier token (vlchat_identifier_tokens.cpp), from the account-service
  // object's chat service facade: "" and false without one ----
  // The token text, later (and "" on failure).
  void getIdentifierToken(Callback<std::string> done) override;
  // At once: whether the token (Base64) checks for the identity (Base64) and lists the tag.
  void vlchat_verifyIdentifierToken(std::string identity, std::string tag, std::string token,
                                    Callback<bool> done) override;

  // ---- connections ----
  void vlchat_getConnections(Callback<uint32_t, std::string> done) override;
  void create(uint64_t connectionId, std::string serverIdentifier, std::string specifier, std::string endpoint,
              Callback<uint32_t, uint32_t> done) override;
  void vlchat_destroy(uint32_t chatId, Callback<uint32_t> done) override;
  void vlchat_connect(uint32_t chatId, std::string displayName, std::string presence,
                      Callback<uint32_t, std::string, std::string, std::string> done) override;
  void vlchat_start(uint32_t chatId, Callback<uint32_t> done) override;
  void vlchat_stop(uint32_t chatId, Callback<uint32_t> done) override;

  // ---- requests (each answers the library's answer; 4 at once without the library) ----
  void vlchat_sendMessage(uint32_t, std::string, std::string, VLChatTextNumber) override;
  void vlchat_sendEdit(uint32_t, std::string, std::string, std::string, VLChatTextNumber) override;
  void vlchat_sendReply(uint32_t, std::string, std::string, std::string, VLChatTextNumber) override;
  void vlchat_sendReact(uint32_t, std::string, std::string, std::string, VLChatTextNumber) override;
  void vlchat_sendFile(uint32_t, std::string, std::string, std::string, std::string, int32_t, VLChatTextNumber) override;
  void vlchat_getReactions(uint32_t, std::string, std::string, std::string, VLChatText) override;
  void vlchat_createRoom(uint32_t, std::string, VLChatText) override;
  void vlchat_createDirectRoom(uint32_t, std::string, VLChatText) override;
  void vlchat_leaveRoom(uint32_t, std::string, VLChatNumber) override;
  void vlchat_prioritizeRoomMemberLoading(uint32_t, std::string, VLChatNumber) override;
  void vlchat_inviteToRoom(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_joinRoom(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_kickFromRoom(uint32_t, std::string, std::string, std::string, VLChatNumber) override;
  void vlchat_ban(uint32_t, std::string, std::string, std::string, VLChatNumber) override;
  void vlchat_unban(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_setPowerLevel(uint32_t, std::string, std::string, int32_t, VLChatNumber) override;
  void vlchat_updatePowerLevels(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_setFavourite(uint32_t, std::string, bool, VLChatNumber) override;
  void vlchat_searchLocal(uint32_t, std::string, std::string, VLChatText) override;
  void vlchat_searchAllLocal(std::string, VLChatText) override;
  void vlchat_searchLocalPaginateLast(uint32_t, uint32_t, uint32_t, uint32_t, VLChatText) override;
  void vlchat_scrollback(uint32_t, std::string, std::string, int32_t, std::string, VLChatTextNumber) override;
  void vlchat_scrollforward(uint32_t, std::string, std::string, int32_t, std::string, VLChatTextNumber) override;
  void vlchat_getContext(uint32_t, std::string, std::string, int32_t, VLChatTextNumber) override;
  void vlchat_getSingleEvent(uint32_t, std::string, std::string, VLChatTextNumber) override;
  void vlchat_setReadMarker(uint32_t, std::string, std::string, VLChatNumber) override;
  // Also keeps the presence and status in the connection's record (the shutdown publishes them).
  void vlchat_setPresence(uint32_t, std::string, std::string, VLChatNumber) override;
  // Afterwards, on the worker: the home connection's new name goes into the first homebase record.
  void vlchat_setDisplayname(uint32_t, std::string, VLChatNumber) override;
  void vlchat_addIgnoredUser(uint32_t, std::string, VLChatNumber) override;
  void vlchat_removeIgnoredUser(uint32_t, std::string, VLChatNumber) override;
  void vlchat_resolveRoomAlias(uint32_t, std::string, VLChatText) override;
  void vlchat_getPinnedMessages(uint32_t, std::string, VLChatText) override;
  void vlchat_pinMessage(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_unpinMessage(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_redactMessage(uint32_t, std::string, std::string, std::string, VLChatNumber) override;
  void vlchat_setRoomName(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_setRoomTopic(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_setRoomAvatar(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_setRoomAlias(uint32_t, std::string, std::string, VLChatNumber) override;
  void vlchat_setTyping(uint32_t, std::string, bool, int32_t, VLChatNumber) override;
  void vlchat_syncHomebaseAndMyVL(VLChatNumber) override;
  void vlchat_getMember(std::string, VLChatText) override;
  void vlchat_filterUsersInRoom(uint32_t, std::string, std::string, VLChatText) override;
  void vlchat_searchRoomMembers(uint32_t, std::string, std::string, std::string, VLChatText) override;
  void vlchat_paginateUsersInRoom(uint32_t, std::string, std::string, std::string, int32_t, int32_t, int32_t,
                                  VLChatText) override;
  // Asks the library once more for a session's keys (no answer).
  void vlchat_retrySessionRequest(uint32_t chatId, std::string text) override;
  // Has the library encrypt a room, or forget the connection's local encryption state (no answer).
  void vlchat_encryptRoom(uint32_t chatId, std::string roomId) override;
  void vlchat_resetEncryption(uint32_t chatId) override;

  // ---- list queries: (0, the library's text), (5, "") for none, (4, "") without the library ----
  void vlchat_getRooms(uint32_t chatId, VLChatText done) override;
  // On the calling thread.
  void vlchat_getSearchLibStatus(uint32_t chatId, VLChatText done) override;
  void vlchat_getInvites(uint32_t chatId, VLChatText done) override;
  void vlchat_getLastRoomEvents(uint32_t chatId, std::string roomId, VLChatText done) override;
  void vlchat_getLastReadMessages(uint32_t chatId, std::string roomId, uint32_t number, VLChatText done) override;
  void vlchat_getIgnoredUsers(uint32_t chatId, VLChatText done) override;
  // {chat id in decimal: specifier} of every connection; no library needed.
  void vlchat_getSpecifiers(Callback<PropertyMap> done) override;

  // ---- homebase (vlchat_homebase.cpp) ----
  // The first stored homebase record as the page sees it; {"type": 0} when there is none (a stored central
  // chat login becomes the central record first).
  void vlchat_getHomebaseData(Callback<PropertyMap> done) override;
  // (0, the credentials text for the chat server: "m" the account's authentication token, "d" the voice
  // server's chat login token for a decentral homebase); 4 without a homebase, 12 without a voice connection,
  // 9 while a token for that voice connection is awaited, 1 when a token cannot be had.
  void get_homebase_credentials(uint64_t connectionId, Callback<uint32_t, std::string> done) override;
  // Makes the homebase none (type 0), the central chat (2) or the chat of a voice server (1, registered there).
  void homebase_set(PropertyMap request, Callback<uint32_t> done) override;
  // (0, whether set); the server's "not found" is (0, false).
  void homebase_is_set(uint64_t connectionId, uint64_t clientDatabaseId, Callback<uint32_t, bool> done) override;
  void homebase_del(uint64_t connectionId, uint64_t clientDatabaseId, Callback<uint32_t> done) override;
  // The server's members with this server as homebase: {"homebaseClients": [{"clientDatabaseId", "since"}]}.
  void homebase_list(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) override;
  void request_private_chat(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) override;
  // ---- attachments (vlchat_attachments.cpp) ----
  // (code, page address, local path or "" inside the cache, size); a decentral attachment comes from the
  // uploader's file store, a central one only from an earlier download (1796 otherwise).
  void downloadAttachment(uint32_t chatId, std::string attachmentId, std::string storeFolder, std::string roomId,
                          std::string targetPath, std::string messageId,
                          Callback<uint32_t, std::string, std::string, uint64_t> done) override;
  // (code, attachment id, file name, size) of a file or a data URL sent to the own file store.
  void vlchat_uploadAttachment(uint32_t chatId, std::string roomId, std::string input, std::string fileName,
                               Callback<uint32_t, std::string, std::string, uint64_t> done) override;
  // (found, address, local path or "").
  void vlchat_isAttachmentCached(uint32_t chatId, std::string attachmentId, std::string storeFolder,
                                 std::string roomId, std::string messageId,
                                 Callback<bool, std::string, std::string> done) override;

  // Tests: the well-known cache the decentral homebase asks (null: the main context's again).
  static void setWellKnownCacheForTesting(std::shared_ptr<decentral::WellKnownCache> cache);

  // The library's function of that name (null without the library or the function); any thread.
  void* libraryFunction(const char* name) const { return chatLibraryReady() ? function(name) : nullptr; }
  // "vlclient_event" [name, values...] to the web UI's pages (any thread); nothing before the binding that
  // owns the domain opened the events (it is still being built until then).
  void sendChatEvent(const std::string& name, const std::vector<VariantType>& values) const;
  void openChatEvents() { m_eventsOpen = true; }

  // ---- for tests ----
  // The library file the next domains open (empty: the executable's folder, then the loader's search).
  static void setLibraryPathForTesting(const std::filesystem::path& path);
  static void setClockForTesting(Clock clock);
  static void setServiceWaitForTesting(std::chrono::milliseconds wait);
  // True once the shutdown has stopped the worker (queued calls can no longer run).
  bool chatWorkerStopped() const { return m_workerStopped; }

  using ConnectCallback = vlchat_domain::ConnectCallback;

 private:
  using Connection_Data = vlchat_domain::Connection_Data;
  using Pending_Connect = vlchat_domain::Pending_Connect;

  // Loading and the chat logger (vlchat_domain.cpp).
  void loadLibrary();
  // The shared request road: 4 at once without the library, else one info line of `format` (values past
  // its placeholders are not printed) and the call queued on the worker.
  template <class Continuation, class... A>
  void callChatLibrary(Continuation done, const char* name, const char* format, A&&... values);
  // A list query's task on the worker (or, for the search status, here).
  template <class Function, class... A>
  void queryLibrary(bool onWorker, const char* name, VLChatText done, A... values);

  // Connections (vlchat_connections.cpp).
  void startCreation(uint64_t connectionId, std::string serverIdentifier, std::string specifier, std::string endpoint,
                     Callback<uint32_t, uint32_t> done);
  void internalCreate(uint64_t connectionId, std::string serverIdentifier, std::string specifier, std::string endpoint,
                      Callback<uint32_t, uint32_t> done);
  // Has the library store the connection's save data in its folder, at once on this thread.
  void storeSaveData(uint32_t chatId, const VLChatCalls& calls);
  std::string saveDataPath(const std::string& serverIdentifier, const std::string& specifier) const;
  void syncHomebaseUsername(uint32_t chatId, const std::string& displayName);

  // Logging in (vlchat_login.cpp).
  void requestLoginToken(uint32_t chatId, ConnectCallback done, std::string presence);
  void doConnect(uint32_t chatId, std::string credentials, std::string presence, ConnectCallback done, bool retried);
  void connectTask(uint32_t chatId, const std::string& credentials, const std::string& presence, ConnectCallback done,
                   bool retried);
  void startTokenTimer();

  // Homebase (vlchat_homebase.cpp): a credentials request waiting for its voice server's chat login token.
  struct Token_Waiter {
    Callback<uint32_t, std::string> done;
    std::chrono::steady_clock::time_point since;
    uint64_t serial = 0;
  };
  std::optional<Token_Waiter> takeTokenWaiter(uint64_t connectionId);
  // Hands a token that no connect waited for to the credentials request of that voice connection.
  void handOverToken(uint64_t connectionId, const std::string& token);
  // The voice connection went: its waiter is answered 1794.
  void dropTokenWaiter(uint64_t connectionId);
  // Waiters older than kTokenWait are answered 1.
  void expireTokenWaiters(std::chrono::steady_clock::time_point at);
  void setDecentralHomebase(PropertyMap request, std::string username, Callback<uint32_t> done);

  // Attachments (vlchat_attachments.cpp): the connection's chat access token text for the file service ("" when
  // the library has none), and the download of a decentral attachment.
  std::string getChatAccessToken(uint32_t chatId) const;
  void decentralDownloadAttachment(uint32_t chatId, const std::string& roomId, const std::string& messageId,
                                   const std::string& attachmentId, const std::string& targetPath,
                                   Callback<uint32_t, std::string, std::string, uint64_t> done) const;

  void* function(const char* name) const { return m_calls ? m_calls->lookup(name) : nullptr; }
  // Queues `call(fn)` with the library's function of that name (logged and dropped when it has none).
  template <class Fn, class Call>
  void postLibraryCall(const char* name, Call call) {
    const auto fn = reinterpret_cast<Fn>(function(name));
    if (!fn) {
      log().error("Function pointer is invalid, aborting");
      return;
    }
    m_calls->post([fn, call] { call(fn); });
  }
  spdlog::logger& log() const;

  VLBindingBrowser* const m_owner;
  std::unique_ptr<VLChatCalls> m_calls;   // the worker, the library and the chat log
  std::shared_ptr<vlchat_domain::Guard> m_guard;   // what continuations of other threads reach the domain by
  std::shared_ptr<clientlib::I_Chat_Clientlib_Commands> m_commands;
  bool m_shutDown = false;
  std::atomic<bool> m_workerStopped{false};
  std::atomic<bool> m_eventsOpen{false};

  mutable std::mutex m_accountLock;
  myvelmora::VLChat_Account_Services m_account;

  // The table lock: every lookup and field copy of the connections and the pending connects, never held
  // across a library or account call or a Callback.
  mutable std::mutex m_tableLock;
  std::unordered_map<uint32_t, std::unique_ptr<Connection_Data>> m_connections;
  std::unordered_map<uint64_t, Pending_Connect> m_pending;
  bool m_stopping = false;
  std::once_flag m_homebaseHandlerOnce;

  // At most one credentials request per voice connection waits for a login token.
  std::mutex m_waiterLock;
  std::unordered_map<uint64_t, Token_Waiter> m_tokenWaiters;
  uint64_t m_waiterSerial = 0;

  // The creation threads, joined as they finish and at shutdown.
  std::mutex m_creationLock;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_creations;

  // The token timer: wakes each second to expire waiting connects.
  std::mutex m_timerLock;
  std::condition_variable m_timerWake;
  std::thread m_timer;
  bool m_timerStop = false;
};

}  // namespace com::velmora::client::ui
