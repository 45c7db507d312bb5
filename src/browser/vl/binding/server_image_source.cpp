#include "binding/server_image_source.h"

#include <utility>

#include "binding/vl_binding_browser.h"
#include "shell/main_context.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_bridge/identifiers.h"

namespace com::velmora::client::ui {

std::pair<uint32_t, std::string> ConnectionServerImageSource::GetServerUidHex(uint64_t connection_id) {
  auto [error, hex] = clientlib::getServerUidHex(connection_id);
  return {error, error == 0 ? std::move(hex) : std::string()};
}

bool ConnectionServerImageSource::HasHttpFileTransfer(uint64_t connection_id) {
  return clientlib::serverHasCapability(connection_id,
                                        clientlib::ServerCapability::HttpFileTransfer);
}

std::pair<uint32_t, std::string> ConnectionServerImageSource::GetChannelUniqueIdentifier(uint64_t connection_id,
                                                                                      uint64_t channel_id) {
  return clientlib::getChannelUniqueId(connection_id, channel_id);
}

IServerImageSource::TransferStart ConnectionServerImageSource::StartFileTransfer(
    uint64_t connection_id, uint64_t channel_id, const std::string& channel_password, const std::string& file_name,
    const std::string& remote_path, const std::string& local_directory, int32_t flag1, int32_t flag2,
    TransferDone done) {
  const auto binding = VLBindingBrowser::instance();
  if (!binding) return TransferStart::NoConnection;
  // The manager is used after the store's lock is released: it may call back into the store.
  cef::Ref_Ptr<FiletransferManager> manager;
  const auto found = binding->GetConnectionStore().withRecord(
      connection_id, [&](Connection& connection) { manager = &connection.getFiletransferManager(); });
  if (found == Safe_Connection_Store<Connection>::Lookup::Missing) return TransferStart::NoConnection;
  if (!manager) return TransferStart::NoConnectionObject;
  manager->startFileTransfer(
      channel_id, channel_password, file_name, remote_path, local_directory, flag1 != 0, flag2 != 0,
      [done = std::move(done)](uint32_t status, TransferTime finished, uint64_t size) {
        done(status, std::chrono::time_point_cast<std::chrono::system_clock::duration>(finished), size);
      },
      nullptr);
  return TransferStart::Started;
}

}  // namespace com::velmora::client::ui
