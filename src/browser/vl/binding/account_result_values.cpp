#include "binding/account_result_values.h"

#include "velmcloud_common/myvelmora_user.pb.h"

namespace com::velmora::client::ui {

namespace {

namespace pb = com::velmora::myvelmora::proto;

// One map per element, in message order.
template <class Element, class Build>
std::vector<PropertyMap> mapsOf(const google::protobuf::RepeatedPtrField<Element>& elements, Build build) {
  std::vector<PropertyMap> maps;
  maps.reserve(static_cast<size_t>(elements.size()));
  for (const Element& element : elements) maps.push_back(build(element));
  return maps;
}

PropertyMap badgeMap(const pb::user::UserBadge& badge) {
  return PropertyMap{{"uuid", badge.uuid()},
                     {"received", int64_t(badge.received())},
                     {"name", badge.name()},
                     {"description", badge.description()},
                     {"url", badge.url()}};
}

// Exactly one key: the domain name when the target holds one, else the IP address (the empty default when the
// target holds neither).
PropertyMap targetMap(const pb::namedserver::NamedServerTarget& target) {
  if (target.has_domain_name()) return PropertyMap{{"domain_name", target.domain_name()}};
  const auto& address = target.ip_address();
  return PropertyMap{{"ip_address", PropertyMap{{"ipv4", address.ipv4()}, {"ipv6", address.ipv6()}}}};
}

PropertyMap namedServerMap(const pb::namedserver::NamedServer& server) {
  return PropertyMap{{"user", PropertyMap{{"uuid", server.user().uuid()}, {"session", server.user().session()}}},
                     {"server_name", server.server_name()},
                     {"target", targetMap(server.target())},
                     {"session", server.session()}};
}

PropertyMap deviceMap(const pb::user::AuthenticatedDevice& device) {
  return PropertyMap{{"device_id", device.device_id()},
                     {"device_name", device.device_name()},
                     {"first_login", int64_t(device.first_login())},
                     {"last_login", int64_t(device.last_login())},
                     {"region", device.region()},
                     {"expiry", int64_t(device.expiry())}};
}

PropertyMap avatarEntryMap(const pb::AvatarInfo::AvatarMap& entry) {
  return PropertyMap{{"state", int32_t(entry.state())}, {"name", entry.name()}};
}

PropertyMap integrationMap(const pb::integration::IntegrationUserDataEntry& entry) {
  return PropertyMap{{"binding_status", int32_t(entry.binding_status())},
                     {"integration_text", entry.integration_text()},
                     {"type", int32_t(entry.type())},
                     {"integration_id", entry.integration_id()}};
}

PropertyMap contactMap(const pb::vlchat::Contact& contact) {
  return PropertyMap{{"vl_chat_identifier", contact.vl_chat_identifier()},
                     {"note", contact.note()},
                     {"matrix_id", contact.matrix_id()}};
}

PropertyMap identifierListMap(const pb::vlchat::VlchatIdentifierList& list) {
  return PropertyMap{{"vl_chat_identifier_mapping",
                      mapsOf(list.vl_chat_identifier_mapping(), [](const pb::vlchat::VlchatIdentifierMapping& m) {
                        return PropertyMap{{"vl_chat_identifier", m.vl_chat_identifier()},
                                           {"matrix_id", m.matrix_id()},
                                           {"primary", m.primary()}};
                      })}};
}

// The pending change without its two passwords: the page never needs them, and a map handed to the page must
// not carry them.
PropertyMap emailChangeMap(const pb::user::EmailChange& change) {
  return PropertyMap{{"email", change.email()},
                     {"session", change.session()},
                     {"validationKey", change.validationkey()},
                     {"key", change.key()}};
}

}  // namespace

PropertyMap accountDataToPropertyMap(const myvelmora::proto::user::UserAccountData& data) {
  PropertyMap map{
      {"username", data.username()},
      {"email_address", data.email_address()},
      {"vl_chat_id", data.vl_chat_id()},
      {"registration_date", int64_t(data.registration_date())},
      {"description", data.description()},
      {"badges", mapsOf(data.badges(), badgeMap)},
      {"namedservers", mapsOf(data.namedservers(), namedServerMap)},
      {"last_login", int64_t(data.last_login())},
      {"last_update", int64_t(data.last_update())},
      {"author_name", data.author_name()},
      {"phone", data.phone()},
      {"authenticated_devices", mapsOf(data.authenticated_devices(), deviceMap)},
  };
  if (data.has_avatarinfo()) map.emplace("avatar", PropertyMap{{"map", mapsOf(data.avatarinfo().map(), avatarEntryMap)}});
  if (data.has_integrations())
    map.emplace("integrations", PropertyMap{{"integrations", mapsOf(data.integrations().integrations(), integrationMap)}});
  if (data.has_permissions()) {
    const auto& permissions = data.permissions().permission();
    map.emplace("permissions",
                PropertyMap{{"permission", std::vector<std::string>(permissions.begin(), permissions.end())}});
  }
  if (data.has_chat_contacts())
    map.emplace("chat_contacts", PropertyMap{{"contacts", mapsOf(data.chat_contacts().contacts(), contactMap)}});
  if (data.has_email_change()) map.emplace("email_change", emailChangeMap(data.email_change()));
  if (data.has_vl_chat_identifier_list_active())
    map.emplace("vl_chat_identifier_list_active", identifierListMap(data.vl_chat_identifier_list_active()));
  if (data.has_vl_chat_identifier_list_allowed())
    map.emplace("vl_chat_identifier_list_allowed", identifierListMap(data.vl_chat_identifier_list_allowed()));
  return map;
}

PropertyMap voiceServerToPropertyMap(const server_provisioning::Voice_Server_Data& server) {
  return PropertyMap{
      {"clients", server.clients_online}, {"hostname", server.hostname},       {"location", server.location},
      {"max_clients", server.max_clients}, {"name", server.name},             {"password", server.password},
      {"ping", server.total_ping},         {"port", server.port},             {"status", server.status},
      {"token", server.token},             {"uptime", server.uptime},         {"uuid", server.uuid},
      {"welcome_message", server.welcome_message},
  };
}

}  // namespace com::velmora::client::ui
