/*
 * Gets identity text from the client library, copies it into a string and hands the library's
 * buffer back; a separate helper fills an identity item with the values its caller supplies.
 */
#include "myvelmora/default_identity.h"

#include "api/api_log.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

std::string create_identity_string() {
  char* text = nullptr;
  const uint32_t error = vl3client_createIdentity(&text);
  if (error != 0) {
    // The buffer was allocated by the library, so it goes back through freeMemory here as well as
    // after the copy below.
    if (text != nullptr) freeMemory(text);
    if (auto log = apiLogger()) log->error("Failed to create identity: {}", error);
    return {};
  }
  std::string identity = text != nullptr ? text : "";
  if (text != nullptr) freeMemory(text);
  return identity;
}

sync::Identity make_default_identity(const std::string& identity_data, const std::string& uuid,
                                     const std::string& nickname) {
  sync::Identity identity;
  identity.location = sync::Sync_Location::remote;
  identity.uuid = uuid;
  identity.identity = identity_data;
  identity.name = "Default";
  identity.nickname = nickname;
  identity.is_default = true;
  return identity;
}

}  // namespace com::velmora::client::ui
