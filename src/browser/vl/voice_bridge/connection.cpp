#include "voice_bridge/connection.h"

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr size_t kServerUniqueIdentifier = 0;

}  // namespace

Connection::Connection(uint64_t connection_id)
    : connectionId(connection_id),
      filetransferManager(new FiletransferManager(connection_id)),
      whisperReceiveManager(connection_id) {
  cachedPasswords.max_load_factor(1.0f);
  whisperReceiveManager.setReceiveMode(2);
}

Connection::~Connection() {
  if (filetransferManager) filetransferManager->Shutdown();
}

void Connection::onConnected(bool value) {
  char* text = nullptr;
  if (vl3client_getServerVariableAsString(connectionId, kServerUniqueIdentifier, &text) == 0 && text) {
    serverUniqueId = text;
    freeMemory(text);
  }
  initDone = value;
}

}  // namespace com::velmora::client::ui
