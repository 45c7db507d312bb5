// Client properties, names from unique identifiers and connection statistics.
#include "api/client_domain.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/server_info.h"

namespace com::velmora::client::ui {

// Answers questions about clients in two ways: at once from what the library already holds, or by
// a server request that completes under a return code. sendForCode is the common route for
// requests whose only result is an error code, and the moderation calls use it too. It wraps done
// with answerError and leaves the library call to send, which gets the code to pass on.
// requestConnectionInfo uses sendWithReturnCode itself, since it has to build a map once the reply
// is in.
void VLBindingBrowserClient::sendForCode(uint64_t connectionId, Callback<uint32_t> done,
                                         const std::function<uint32_t(const char*)>& send) {
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), send);
}

void VLBindingBrowserClient::getClientInfo(uint64_t connectionId, uint16_t clientId,
                                           Callback<uint32_t, PropertyMap> done) {
  // The library answers some local flags (talking, muted) for any id: a client whose identifier it cannot read
  // is not in view, and its map stays empty.
  constexpr size_t kClientUniqueIdentifier = 0;
  // Only the error half of the result is looked at. The page still gets code 0 for such a client,
  // so the empty map is what tells it apart.
  if (clientlib::queryLibraryText(connectionId, clientId, kClientUniqueIdentifier).first != 0) {
    done(0, PropertyMap());
    return;
  }
  done(0, clientlib::buildClientInfo(connectionId, clientId));
}

void VLBindingBrowserClient::requestClientProperties(uint64_t connectionId, uint16_t clientId,
                                                     Callback<uint32_t> done) {
  // The code reported here covers the request alone; no properties are passed to done.
  sendForCode(connectionId, std::move(done),
              [&](const char* code) { return vl3client_clientGetVariables(connectionId, clientId, code); });
}

void VLBindingBrowserClient::requestClientNamefromUID(uint64_t connectionId, std::string uniqueIdentifier,
                                                      Callback<uint32_t> done) {
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    return vl3client_clientGetNameFromUid(connectionId, uniqueIdentifier.c_str(), code);
  });
}

void VLBindingBrowserClient::requestConnectionInfo(uint64_t connectionId, uint16_t clientId,
                                                   Callback<uint32_t, PropertyMap> done) {
  // The continuation copies both ids because it reads the figures when the reply arrives, not when
  // the request is sent.
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [done, connectionId, clientId](uint32_t error, const std::string&, const PropertyMap&) {
        // The library stored the server's figures before it completed the request.
        done(error, error != 0 ? PropertyMap() : clientlib::buildConnectionInfo(connectionId, clientId));
      },
      [&](const char* code) { return vl3client_requestConnectionInfo(connectionId, clientId, code); });
}

void VLBindingBrowserClient::getConnectionInfo(uint64_t connectionId, uint16_t clientId,
                                               Callback<uint32_t, PropertyMap> done) {
  // Sends nothing and reports 0 whatever the map holds, so the code does not show whether figures
  // were present.
  done(0, clientlib::buildConnectionInfo(connectionId, clientId));
}

void VLBindingBrowserClient::cleanupConnectionInfo(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) {
  // The library's code is passed on unchanged, with no return code involved.
  done(vl3client_cleanUpConnectionInfo(connectionId, clientId));
}

}  // namespace com::velmora::client::ui
