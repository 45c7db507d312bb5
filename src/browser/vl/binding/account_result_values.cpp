/*
 * Copies a hosted voice server's record field by field into a new map for the page; two keys
 * differ from their fields, "clients" coming from clients_online and "ping" from total_ping.
 */
#include "binding/account_result_values.h"

namespace com::velmora::client::ui {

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
