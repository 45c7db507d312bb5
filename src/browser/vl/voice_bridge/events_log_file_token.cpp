// Handlers of the library's log lines, file-transfer statuses and file listings, file information, tokens,
// screen-share reports, JSON results, calls through the chat library and the audio path's blocks.
#include <mutex>
#include <string>

#include "cef/ref_counted.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/bridge_log.h"
#include "voice_bridge/chat_clientlib_commands.h"
#include "voice_bridge/events.h"

namespace com::velmora::client::ui::clientlib {

namespace cef = com::velmora::cef;

namespace {

// Texts the library logs whenever a server cannot be reached or drops the connection; the page has its own
// messages for both, so neither is shown nor written.
constexpr std::string_view kRefusedText = "No connection could be made because the target machine actively refused it";
// Compared with the whole message, not searched for within it: a line with even one extra
// character, such as a final full stop, is shown and logged normally.
constexpr std::string_view kClosedText = "An existing connection was forcibly closed by the remote host";

// Guards only the pointer g_chat. Calls on the object itself run without this lock.
std::mutex g_chatMutex;
// Null until setChatClientlibCommands stores something; users have to test for it.
std::shared_ptr<I_Chat_Clientlib_Commands> g_chat;

}  // namespace

// Returns a copy of the shared pointer, so the caller's object stays alive even if another thread
// replaces it right after the lock is released.
std::shared_ptr<I_Chat_Clientlib_Commands> chatClientlibCommands() {
  std::lock_guard lock(g_chatMutex);
  return g_chat;
}

// Passing null takes the chat commands away again. If the replaced object loses its last owner
// here, its destructor runs under the lock and must not call either accessor, since std::mutex is
// not recursive.
void setChatClientlibCommands(std::shared_ptr<I_Chat_Clientlib_Commands> commands) {
  std::lock_guard lock(g_chatMutex);
  g_chat = std::move(commands);
}

// Returns a counted reference, taken while the connection is certain to exist, so callers can use
// the manager after withConnection has returned. The result is null when the connection is not
// found; underLock has then not run, and whatever it should have filled keeps its initial value.
cef::Ref_Ptr<FiletransferManager> Events_Core::transferManagerOf(std::string_view handler, uint64_t connectionId,
                                                              const std::function<void(Connection&)>& underLock) {
  cef::Ref_Ptr<FiletransferManager> manager;
  withConnection(handler, connectionId, [&](Connection& connection) {
    manager = cef::Ref_Ptr<FiletransferManager>(&connection.getFiletransferManager());
    // Tested first because calling an empty std::function throws std::bad_function_call.
    if (underLock) underLock(connection);
  });
  return manager;
}

void Events_Core::onPlaybackDeviceClosedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  onPlaybackDeviceClosed(connectionId);
}

void Events_Core::onSampleHook35Event(uint64_t, uint16_t, int16_t*, int32_t, int32_t) {}
void Events_Core::onSampleHook36Event(uint64_t, uint16_t, int16_t*, int32_t, int32_t, void*) {}

// With the gate closed neither the samples nor fillMask is touched.
void Events_Core::onPlaybackMixEvent(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                     int32_t channelCount, const uint32_t* speakers, uint32_t* fillMask) {
  if (gateClosed()) return;
  fillPlaybackSamples(connectionId, samples, sampleCount, channelCount, speakers, fillMask);
}

void Events_Core::onCapturedVoiceEvent(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                       int32_t channelCount, int32_t* editFlags) {
  if (gateClosed()) return;
  mixPlaybackSamples(connectionId, samples, sampleCount, channelCount, editFlags);
}

void Events_Core::onSampleHook39Event(uint64_t, int16_t*, int32_t, int32_t, int32_t*) {}
void Events_Core::onValueHook40Event(uint64_t, uint16_t, void*) {}
void Events_Core::onValueHook41Event(uint64_t, uint64_t, void*) {}

// The two suppressed texts are dropped before anything else, which keeps them from both the page
// and the log.
void Events_Core::onUserLoggingMessageEvent(std::string_view message, int32_t level, std::string_view channel,
                                            uint64_t logId, std::string_view time, std::string_view completeLine) {
  if (message == kRefusedText || message == kClosedText) return;
  // The gate stops only the page event; the line is still written to the bridge's log below.
  if (!gateClosed()) {
    PropertyMap payload;
    payload.emplace("level", level);
    payload.emplace("message", std::string(message));
    payload.emplace("channel", std::string(channel));
    payload.emplace("id", logId);
    payload.emplace("time", std::string(time));
    payload.emplace("complete", std::string(completeLine));
    dispatchEvent("log", payload);
  }
  // Indexed by the library's level, whose order is not strictly by severity: 3 is debug and 4 is
  // info. Sorting this table would swap the two in the log.
  static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::critical, spdlog::level::err,
                                                          spdlog::level::warn,     spdlog::level::debug,
                                                          spdlog::level::info,     spdlog::level::trace};
  // Keeps the index inside the six entries. A line with level 7 has already gone to the page but
  // is not written.
  if (level < 0 || level > 5) return;
  // The message is an argument rather than the format string, so braces in it are printed as they
  // are.
  bridgeLogger()->log(kLevels[level], "{}", message);
}

// The manager is called after the lookup has ended, kept alive by the reference from
// transferManagerOf.
void Events_Core::onFileTransferStatusEvent(uint16_t transferId, uint32_t status, std::string_view statusMessage,
                                            uint64_t remoteFileSize, uint64_t connectionId) {
  if (gateClosed()) return;
  if (auto manager = transferManagerOf("onFileTransferStatusEvent", connectionId)) {
    manager->onTransferStatus(transferId, status, statusMessage, remoteFileSize);
  }
}

// Adds one entry to the listing that onFileListFinishedEvent later takes. Both build the request
// code from the same record id, channel and path; if they differed, the entries or the answer
// would miss the request.
void Events_Core::onFileListEvent(uint64_t connectionId, uint64_t channelId, std::string_view path,
                                  std::string_view name, uint64_t size, uint64_t dateTime, int32_t type,
                                  uint64_t incompleteSize, std::string_view) {
  if (gateClosed()) return;
  uint64_t recordId = 0;
  const auto manager = transferManagerOf("onFileListEvent", connectionId,
                                         [&](Connection& connection) { recordId = connection.getConnectionId(); });
  // Only a listing a request waits for is gathered: a server cannot fill memory with listings of its own.
  if (manager && getReturnCodeManager().contains(fileListRequestCode(recordId, channelId, path))) {
    manager->addFileListEntry(channelId, path, name, size, dateTime, type, incompleteSize);
  }
}

void Events_Core::onFileListFinishedEvent(uint64_t connectionId, uint64_t channelId, std::string_view path) {
  if (gateClosed()) return;
  uint64_t recordId = 0;
  FileListResult list;
  const auto manager = transferManagerOf("onFileListFinishedEvent", connectionId, [&](Connection& connection) {
    recordId = connection.getConnectionId();
    list = connection.getFiletransferManager().takeFileList(channelId, path);
  });
  // Without a connection recordId is still 0 and no valid request code can be formed.
  if (!manager) return;
  // The marker sits in the same map as the files, and insert_or_assign makes it win over an entry
  // already stored under that key.
  if (list.cut) list.files.insert_or_assign(kFileListCutMember, true);
  // Completed after the store's lock is released: the waiting request looks the connection up again.
  completePendingRequest(getReturnCodeManager(), fileListRequestCode(recordId, channelId, path), 0, {},
                         std::move(list.files));
}

void Events_Core::onFileInfoEvent(uint64_t connectionId, uint64_t channelId, std::string_view name, uint64_t size,
                                  uint64_t dateTime) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload.emplace("connectionId", connectionId);
  payload.emplace("channelId", channelId);
  payload.emplace("name", std::string(name));
  payload.emplace("dateTime", dateTime);
  payload.emplace("size", size);
  dispatchEvent("fileInfo", payload);
}

void Events_Core::onChatLoginTokenEvent(uint64_t connectionId, std::string_view token) {
  if (gateClosed()) return;
  forwardChatText(connectionId, token);
}

void Events_Core::onAuthTokenEvent(uint64_t connectionId, std::string_view token) {
  if (gateClosed()) return;
  onAuthTokenMessage(connectionId, token);
}

// Here the connection goes out as "id", not "connectionId", and the report is nested unchanged
// under "payload".
void Events_Core::onScreenshareSessionEvent(uint64_t connectionId, std::string_view type, const PropertyMap& payload) {
  if (gateClosed()) return;
  PropertyMap event;
  event.emplace("id", connectionId);
  event.emplace("type", std::string(type));
  event.emplace("payload", payload);
  dispatchEvent("screenshareSessionEvent", event);
}

// Without a return code there is no request to complete, so the result is dropped.
void Events_Core::onMessageResultEvent(PropertyMap result, std::string_view returnCode) {
  if (gateClosed() || returnCode.empty()) return;
  completePendingRequest(getReturnCodeManager(), std::string(returnCode), 0, {}, result);
}

// Passes a call to the chat library and reports its outcome under callKey. With no chat library
// set, result 1 and an empty text go back at once, so the call is still answered.
void Events_Core::onSendCallToMatrix(uint32_t number, const std::string& command, const std::string& callKey) {
  if (gateClosed() || callKey.empty()) return;
  if (auto chat = chatClientlibCommands()) {
    // The key is captured by copy because the callback may run after callKey's string is gone. A
    // null text is replaced by an empty one before it is passed on.
    chat->clientlib_command(number, command, [key = callKey](uint32_t result, const char* text) {
      vl3client_sendCallToMatrixResult(static_cast<int32_t>(result), text ? text : "", key.c_str());
    });
    // Leaves here so that the failure result below is not sent as a second answer for the same
    // key.
    return;
  }
  vl3client_sendCallToMatrixResult(1, "", callKey.c_str());
}

}  // namespace com::velmora::client::ui::clientlib
