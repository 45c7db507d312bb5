// The voice library's calls that the account side's badge and identity publishing make, behind one seam: the
// program uses the library itself, tests record the calls (and answer the reads) without a server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/signing_identity.h"

namespace com::velmora::client::ui::myvelmora {

class Identity_Commands {
 public:
  virtual ~Identity_Commands() = default;
  // Sends the account identity, proved with its key; null removes it on the server. The library's error code.
  virtual uint32_t update_identity_id(uint64_t connection, const sync::Signing_Identity* identity) = 0;
  // Sends "updatemyvldata": the certificate always, the signed badges when not empty or flag bit 0 is set,
  // the avatar when not empty or flag bit 1 is set.
  virtual uint32_t update_identity_data(uint64_t connection, const std::string& certificate, const std::string& badges,
                                        const std::string& avatar, int32_t flags) = 0;
  virtual uint32_t own_client_id(uint64_t connection, uint16_t& client) = 0;
  // A client's "client_signed_badges" property; empty on any failure.
  virtual std::string client_signed_badges(uint64_t connection, uint16_t client) = 0;
  // Every server connection handler id.
  virtual uint32_t connection_ids(std::vector<uint64_t>& ids) = 0;
};

// The voice library's.
std::shared_ptr<Identity_Commands> client_library_identity_commands();

}  // namespace com::velmora::client::ui::myvelmora
