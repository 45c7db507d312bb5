// The voice side of server images in the program: the server's identity and capabilities and a channel's
// identifier read from the voice library, and downloads through the connection's file-transfer manager, found in
// the binding's connection store. The binding installs it in the main context when it is made; it holds nothing
// of the binding, so a request after the client has quit finds no connection.
#pragma once

#include "resources/server_image_source.h"

namespace com::velmora::client::ui {

class ConnectionServerImageSource final : public IServerImageSource {
 public:
  std::pair<uint32_t, std::string> GetServerUidHex(uint64_t connection_id) override;
  bool HasHttpFileTransfer(uint64_t connection_id) override;
  std::pair<uint32_t, std::string> GetChannelUniqueIdentifier(uint64_t connection_id, uint64_t channel_id) override;
  // The binding's connection store answers: NoConnection without a binding or an entry for the connection,
  // NoConnectionObject for an entry without its record.
  TransferStart StartFileTransfer(uint64_t connection_id, uint64_t channel_id, const std::string& channel_password,
                                  const std::string& file_name, const std::string& remote_path,
                                  const std::string& local_directory, int32_t flag1, int32_t flag2,
                                  TransferDone done) override;
};

}  // namespace com::velmora::client::ui
