// The maps with which account methods answer the page, built from the account service's replies and the
// account side's records: the account data map, a hosted voice server's map, and the entries of the
// voice-server list. Builders only read their input.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/variant_type.h"
#include "velmcloud_sync_lib/src/lib/voice_server_data.h"

namespace com::velmora::myvelmora::proto::user {
class UserAccountData;
}

namespace com::velmora::client::ui {

// The twelve keys "username", "email_address", "vl_chat_id", "registration_date", "description", "badges",
// "namedservers", "last_login", "last_update", "author_name", "phone", "authenticated_devices" always (unset
// values as "", 0 or an empty list); then "avatar", "integrations", "permissions", "chat_contacts",
// "email_change", "vl_chat_identifier_list_active", "vl_chat_identifier_list_allowed" only for the
// sub-messages the reply carries. Bytes fields are copied byte for byte into texts; 64-bit dates pass
// unchanged. The email change's passwords stay out.
PropertyMap accountDataToPropertyMap(const myvelmora::proto::user::UserAccountData& data);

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
