// Kicks, bans, talk power and chat typing reports: one command each (a ban of several visible clients one per
// client), answered with the server's code.
#include <atomic>
#include <memory>

#include "api/client_domain.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

// Turns the page's moderation and chat calls into library commands whose result comes back under a
// return code. Most of them pass a small lambda to sendForCode, which supplies the code and
// answers done with the resulting error. banClient goes to sendWithReturnCode directly, because
// its answer also says whether clients were banned by id, and it first has to look up which
// clients carry the identifier. The kicks put a terminating 0 on their id list before sending it.
constexpr size_t kClientUniqueIdentifier = 0;

// The library reads ids up to the first 0.
void terminate(std::vector<uint16_t>& ids) {
  // An empty list becomes {0}, so data() points at a readable terminator. A list {5, 0, 7} becomes
  // {5, 0, 7, 0}, of which the library still reads only 5.
  if (ids.empty() || ids.back() != 0) ids.push_back(0);
}

// Why the connection's client list cannot be read (the library's code; 1794 when it reads after all).
uint32_t clientListError(uint64_t connectionId) {
  uint16_t* ids = nullptr;
  // Repeats the read only to obtain an error code, as the caller's catch block takes none from the
  // exception. The list itself is not needed and is freed if one was returned.
  uint32_t error = vl3client_getClientList(connectionId, &ids);
  if (ids != nullptr) freeMemory(ids);
  return error != 0 ? error : kErrorNotConnected;
}

}  // namespace

void VLBindingBrowserClient::kickFromServer(uint64_t connectionId, std::vector<uint16_t> clientIds,
                                            std::string reason, Callback<uint32_t> done) {
  terminate(clientIds);
  // The lambda borrows clientIds and reason by reference, so it may only be called while this
  // function is still running.
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    return vl3client_clientKickFromServer(connectionId, clientIds.data(), reason.c_str(), code);
  });
}

void VLBindingBrowserClient::kickFromChannel(uint64_t connectionId, std::vector<uint16_t> clientIds,
                                             std::string reason, Callback<uint32_t> done) {
  terminate(clientIds);
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    return vl3client_clientKickFromChannel(connectionId, clientIds.data(), reason.c_str(), code);
  });
}

void VLBindingBrowserClient::banClient(uint64_t connectionId, std::string uniqueIdentifier, std::string reason,
                                       std::string duration, Callback<uint32_t, bool> done) {
  const auto parsed = video::parse_unsigned(duration);
  const uint64_t seconds = parsed.first;
  // Checked before the lookup, so a bad duration costs no library call and sends no command.
  if (!parsed.second) {
    done(kErrorConvert, false);
    return;
  }
  std::vector<uint16_t> visible;
  try {
    visible = clientlib::findClientsByProperty(connectionId, kClientUniqueIdentifier, uniqueIdentifier, 0);
  } catch (const std::exception&) {
    done(clientListError(connectionId), false);
    return;
  }
  // Set before the first command goes, as its answer may come while the others are still being sent; a
  // refused send clears it before the refusal is answered.
  const auto byClientId = std::make_shared<std::atomic<bool>>(!visible.empty());
  // The answer callback can run after this function has returned, so it holds done and the shared
  // flag by value. The send lambda borrows the arguments instead.
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [done, byClientId](uint32_t error, const std::string&, const PropertyMap&) { done(error, byClientId->load()); },
      [&](const char* code) {
        uint32_t error = 0;
        // With nobody visible the identifier itself is banned and the loop below runs zero times,
        // so a call takes just one of the two routes.
        if (visible.empty()) {
          error = vl3client_banClientByUid(connectionId, uniqueIdentifier.c_str(), seconds, reason.c_str(), code);
        }
        for (const uint16_t id : visible) {
          const uint32_t sent = vl3client_banClient(connectionId, id, seconds, reason.c_str(), code);
          // A refusal does not end the loop, and a later success does not erase it: results 0, 5,
          // 0 leave error at 5.
          if (sent != 0) error = sent;
        }
        if (error != 0) byClientId->store(false);
        return error;
      });
}

void VLBindingBrowserClient::requestClientSetIsTalker(uint64_t connectionId, uint16_t clientId, bool isTalker,
                                                      Callback<uint32_t> done) {
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    return vl3client_clientEditIsTalker(connectionId, clientId, isTalker ? 1 : 0, code);
  });
}

void VLBindingBrowserClient::requestIsTalker(uint64_t connectionId, bool request, std::string message,
                                             Callback<uint32_t> done) {
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    // The message is passed along even when request is false.
    return vl3client_clientUpdateTalkRequest(connectionId, request ? 1 : 0, message.c_str(), code);
  });
}

void VLBindingBrowserClient::chatComposing(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) {
  sendForCode(connectionId, std::move(done),
              [&](const char* code) { return vl3client_clientChatComposing(connectionId, clientId, code); });
}

void VLBindingBrowserClient::chatClosed(uint64_t connectionId, std::string uniqueIdentifier, uint16_t clientId,
                                        Callback<uint32_t> done) {
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    // The pointer stays valid for the send because uniqueIdentifier is this function's own copy.
    return vl3client_clientChatClosed(connectionId, uniqueIdentifier.c_str(), clientId, code);
  });
}

}  // namespace com::velmora::client::ui
