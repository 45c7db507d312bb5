// The maps with which account methods answer the page, built from the account side's records: a hosted
// voice server's map, and the entries of the voice-server list. Builders only read their input.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/variant_type.h"
#include "velmcloud_sync_lib/src/lib/voice_server_data.h"

namespace com::velmora::client::ui {

// The thirteen keys "clients", "hostname", "location", "max_clients", "name", "password", "ping", "port",
// "status", "token", "uptime", "uuid", "welcome_message", always all of them (the unique identifier is
// not among them: the server list reports it itself).
PropertyMap voiceServerToPropertyMap(const server_provisioning::Voice_Server_Data& server);

// One (key, text) entry.
inline std::pair<std::string, VariantType> stringEntry(const char* key, const std::string& value) {
  return {key, VariantType(value)};
}
// One (key, list of maps) entry; the list is taken over.
inline std::pair<std::string, VariantType> mapListEntry(const char* key, std::vector<PropertyMap>&& maps) {
  return {key, VariantType(std::move(maps))};
}

}  // namespace com::velmora::client::ui
