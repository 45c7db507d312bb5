// Voice servers hosted for the signed-in account: spawn, list, start, stop, query and delete them, and ask
// which hosting locations serve an IP address, each through one UserAccountService request. Outcomes are
// numbers of the voice library's error space (0 success), handed to the caller's callback on the thread that
// completes the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_lib/src/lib/voice_server_data.h"

namespace com::velmora::server_provisioning {

// The provisioning entries of the voice library's error space.
enum Provisioning_Error : uint32_t {
    ERROR_provisioning_invalid_request = 0x1101,        // "invalid request"
    ERROR_provisioning_too_many_reserved = 0x1108,      // "too many reserved"
    ERROR_provisioning_connect_failed = 0x1109,         // "could not connect to provisioning server"
    ERROR_provisioning_channel_blocked = 0x1117,        // the account service asked to wait
    ERROR_provisioning_voice_server_failed = 0x111A,    // a voice server could not be made, run or read
};

struct Spawn_Voice_Server_Location_Info {
    std::vector<std::string> address;
    std::string status;
    int64_t connected_clients = 0;
    int64_t used_slots = 0;
    int64_t used_channels = 0;
    int64_t used_server = 0;
};

using Server_Callback = std::function<void(uint32_t error, Voice_Server_Data server)>;
using Server_List_Callback = std::function<void(uint32_t error, const std::vector<Voice_Server_Data>& servers)>;
using Delete_Callback = std::function<void(uint32_t error)>;
using Location_Callback = std::function<void(std::vector<Spawn_Voice_Server_Location_Info>&& locations)>;

// Each operation returns true when its request was sent; its callback then runs once, later, on another thread.
// False when there is no session: nothing is sent and the callback is dropped uncalled. Texts are sent as given.
class IServer_Provisioning_Service {
public:
    virtual ~IServer_Provisioning_Service() = default;
    // With error 0 the new server (an empty record when the reply had none); otherwise an empty record.
    virtual bool spawn_voice_server(const std::string& name, uint16_t max_clients, const std::string& location,
                                    Server_Callback callback) = 0;
    // The candidate locations when the service answered with success; otherwise none.
    virtual bool spawn_voice_server_location(const std::string& ip_address, Location_Callback callback) = 0;
    virtual bool delete_spawned_voice_server(const std::string& server_uuid, Delete_Callback callback) = 0;
    // With error 0 the account's servers in the reply's order; otherwise an empty list.
    virtual bool list_spawned_voice_servers(Server_List_Callback callback) = 0;
    virtual bool start_voice_server(const std::string& server_uuid, Server_Callback callback) = 0;
    virtual bool stop_voice_server(const std::string& server_uuid, Server_Callback callback) = 0;
    virtual bool get_voice_server_status(const std::string& server_uuid, Server_Callback callback) = 0;
};

// The error number of a completed call: its transport status, then the reply's error_code.
uint32_t provisioning_error(unsigned status, const myvelmora::proto::user::ReturnCode& return_code);

class Server_Provisioning_Service final : public IServer_Provisioning_Service {
public:
    // Neither is owned; both must outlive the service. `account` gives the session of each request.
    Server_Provisioning_Service(myvelmora::sync::ICloud_Sync* cloud, account::IAccount_Interface* account);

    bool spawn_voice_server(const std::string& name, uint16_t max_clients, const std::string& location,
                            Server_Callback callback) override;
    bool spawn_voice_server_location(const std::string& ip_address, Location_Callback callback) override;
    bool delete_spawned_voice_server(const std::string& server_uuid, Delete_Callback callback) override;
    bool list_spawned_voice_servers(Server_List_Callback callback) override;
    bool start_voice_server(const std::string& server_uuid, Server_Callback callback) override;
    bool stop_voice_server(const std::string& server_uuid, Server_Callback callback) override;
    bool get_voice_server_status(const std::string& server_uuid, Server_Callback callback) override;

private:
    using Server_Call = void (myvelmora::sync::ICloud_Sync::*)(
        std::shared_ptr<myvelmora::proto::user::VoiceServerRequest>,
        std::shared_ptr<myvelmora::proto::user::VoiceServerResponse>, const myvelmora::sync::Cloud_Callback&);
    bool server_request(Server_Call call, const std::string& server_uuid, Server_Callback& callback);

    myvelmora::sync::ICloud_Sync* m_cloud_sync;
    account::IAccount_Interface* m_account_interface;
};

}  // namespace com::velmora::server_provisioning
