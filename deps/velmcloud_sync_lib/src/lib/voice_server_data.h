// The account side's record of one hosted voice server, as the provisioning service describes it.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora::server_provisioning {

struct Voice_Server_Data {
    std::string unique_identifier;   // the server's unique identifier
    std::string uuid;
    std::string name;
    std::string welcome_message;
    uint32_t max_clients = 0;
    std::string password;
    std::string hostname;
    uint32_t port = 0;
    std::string token;
    std::string status;
    uint32_t uptime = 0;
    uint32_t clients_online = 0;
    uint32_t total_ping = 0;
    std::string location;
};

}  // namespace com::velmora::server_provisioning
