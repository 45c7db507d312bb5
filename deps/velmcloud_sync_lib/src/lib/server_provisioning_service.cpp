/*
 * Turns calls about a user's voice servers into cloud requests and the replies into plain data and
 * one error number. Each request starts from the account's current session; without one the method
 * returns false and the callback is never called. Otherwise it returns true, which says only that
 * the request was handed to the cloud interface, and the outcome comes through the callback. The
 * reply closures hold the response and the callback but not the service, so they do not need it to
 * be alive when they run.
 */
#include "velmcloud_sync_lib/src/lib/server_provisioning_service.h"

#include <utility>

#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::server_provisioning {
namespace {

namespace user_pb = myvelmora::proto::user;

// Copies every value out, so the result does not depend on the response's lifetime. Fields the
// service left unset arrive with the message's default values.
Voice_Server_Data to_server_data(const user_pb::VoiceServerPayload& payload)
{
    Voice_Server_Data data;
    data.unique_identifier = payload.virtualserver_unique_identifier();
    data.uuid = payload.virtualserver_uuid();
    data.name = payload.virtualserver_name();
    data.welcome_message = payload.virtualserver_welcomemessage();
    data.max_clients = payload.virtualserver_maxclients();
    data.password = payload.virtualserver_password();
    data.hostname = payload.virtualserver_hostname();
    data.port = payload.virtualserver_port();
    data.token = payload.virtualserver_token();
    data.status = payload.virtualserver_status();
    data.uptime = payload.virtualserver_uptime();
    data.clients_online = payload.virtualserver_clientsonline();
    data.total_ping = payload.virtualserver_total_ping();
    data.location = payload.virtualserver_location();
    return data;
}

// A request carrying the account's session; null when there is none.
template <class Request>
std::shared_ptr<Request> session_request(account::IAccount_Interface& account)
{
    // Read once into a local, so the session that is tested is the very one that is sent, even if
    // the account's session changes in between.
    const std::string session = account.get_session();
    if (session.empty())
        return nullptr;
    auto request = std::make_shared<Request>();
    request->set_session(session);
    return request;
}

// Sends a request whose reply carries one server; the callback gets the server only with error 0.
bool send_server_request(myvelmora::sync::ICloud_Sync& cloud,
                         void (myvelmora::sync::ICloud_Sync::*call)(std::shared_ptr<user_pb::VoiceServerRequest>,
                                                                    std::shared_ptr<user_pb::VoiceServerResponse>,
                                                                    const myvelmora::sync::Cloud_Callback&),
                         std::shared_ptr<user_pb::VoiceServerRequest> request, Server_Callback& callback)
{
    // The closure shares the response, which keeps it alive until the reply is read. It also takes
    // `callback` over by move although that came in by reference, so the caller must not use its
    // own afterwards.
    auto response = std::make_shared<user_pb::VoiceServerResponse>();
    (cloud.*call)(std::move(request), response,
                  [response, callback = std::move(callback)](unsigned status, const std::string&) {
                      // With status 1, for instance, the error is
                      // ERROR_provisioning_connect_failed and the callback gets a default
                      // Voice_Server_Data, whatever the response holds.
                      const uint32_t error = provisioning_error(status, response->return_code());
                      callback(error, error == 0 ? to_server_data(response->payload()) : Voice_Server_Data{});
                  });
    return true;
}

}  // namespace

// The channel's status is judged first, and the service's return code counts only when that status
// is 0. Status 0 with ERROR_QUOTA_EXCEEDED gives ERROR_provisioning_too_many_reserved; status 10
// gives ERROR_provisioning_channel_blocked whatever the return code says.
uint32_t provisioning_error(unsigned status, const user_pb::ReturnCode& return_code)
{
    switch (status) {
    case 0:
        break;
    case 1:  // all servers failed
        return ERROR_provisioning_connect_failed;
    case 2:  // the channel is terminating
        return ERROR_canceled;
    case 3:  // terminated, or no channel for the service
        return ERROR_provisioning_invalid_request;
    default:
        // 4 refused by the channel, 10 (429) and 11 (502) the service made the channel wait: a reply that never
        // came must not pass for a success.
        return ERROR_provisioning_channel_blocked;
    }
    switch (return_code.error_code()) {
    // This value stands for "no error" here: callers test the result against 0 to decide whether
    // the payload may be used.
    case user_pb::UNKNOWN_ERRORRETURNCODE:
        return 0;
    case user_pb::ERROR_SESSION_EXPIRED:
        return ERROR_client_not_logged_in;
    case user_pb::ERROR_QUOTA_EXCEEDED:
        return ERROR_provisioning_too_many_reserved;
    // The caller learns that the operation on the server failed, but not which one; it knows that
    // from the call it made.
    case user_pb::ERROR_VOICE_SERVER_START_FAILED:
    case user_pb::ERROR_VOICE_SERVER_STOP_FAILED:
    case user_pb::ERROR_VOICE_SERVER_READ_FAILED:
    case user_pb::ERROR_VOICE_SERVER_CREATE_FAILED:
    case user_pb::ERROR_VOICE_SERVER_DELETE_FAILED:
        return ERROR_provisioning_voice_server_failed;
    case user_pb::ERROR_VOICE_SERVER_TOO_MANY_REQUESTS:
        return ERROR_client_is_flooding;
    // A code without a mapping reaches the caller as the service's own number, so new service
    // codes are still reported as errors rather than lost.
    default:
        return static_cast<uint32_t>(return_code.error_code());
    }
}

// The request methods dereference both pointers without testing them, so both must be set and stay
// valid for as long as requests are made.
Server_Provisioning_Service::Server_Provisioning_Service(myvelmora::sync::ICloud_Sync* cloud,
                                                         account::IAccount_Interface* account)
    : m_cloud_sync(cloud), m_account_interface(account)
{
}

bool Server_Provisioning_Service::spawn_voice_server(const std::string& name, uint16_t max_clients,
                                                     const std::string& location, Server_Callback callback)
{
    auto request = session_request<user_pb::VoiceServerRequest>(*m_account_interface);
    if (!request)
        return false;
    request->mutable_payload()->set_virtualserver_name(name);
    request->mutable_payload()->set_virtualserver_maxclients(max_clients);
    request->mutable_payload()->set_virtualserver_location(location);
    return send_server_request(*m_cloud_sync, &myvelmora::sync::ICloud_Sync::request_voice_server, std::move(request),
                               callback);
}

// The shared path of start, stop and status, which differ only in the cloud method passed as
// `call`. Deletion cannot use it, because its reply is a bare ReturnCode without a server.
bool Server_Provisioning_Service::server_request(Server_Call call, const std::string& server_uuid,
                                                 Server_Callback& callback)
{
    auto request = session_request<user_pb::VoiceServerRequest>(*m_account_interface);
    if (!request)
        return false;
    request->mutable_payload()->set_virtualserver_uuid(server_uuid);
    return send_server_request(*m_cloud_sync, call, std::move(request), callback);
}

bool Server_Provisioning_Service::start_voice_server(const std::string& server_uuid, Server_Callback callback)
{
    return server_request(&myvelmora::sync::ICloud_Sync::start_voice_server, server_uuid, callback);
}

bool Server_Provisioning_Service::stop_voice_server(const std::string& server_uuid, Server_Callback callback)
{
    return server_request(&myvelmora::sync::ICloud_Sync::stop_voice_server, server_uuid, callback);
}

bool Server_Provisioning_Service::get_voice_server_status(const std::string& server_uuid, Server_Callback callback)
{
    return server_request(&myvelmora::sync::ICloud_Sync::read_voice_server_status, server_uuid, callback);
}

// The callback receives no error number: a failed call, a refusal by the service and a success
// without locations all arrive as an empty list.
bool Server_Provisioning_Service::spawn_voice_server_location(const std::string& ip_address,
                                                              Location_Callback callback)
{
    auto request = session_request<user_pb::SpawnVoiceServerLocationRequest>(*m_account_interface);
    if (!request)
        return false;
    request->set_ip_address(ip_address);
    auto response = std::make_shared<user_pb::SpawnVoiceServerLocationResponse>();
    m_cloud_sync->request_voice_server_location(
        request, response, [response, callback = std::move(callback)](unsigned status, const std::string&) {
            std::vector<Spawn_Voice_Server_Location_Info> locations;
            // Success is read from the return code's own flag here, not through
            // provisioning_error, and a reply without a return code counts as a failure.
            if (status == 0 && response->has_return_code() && response->return_code().success()) {
                for (const auto& entry : response->possible_location()) {
                    Spawn_Voice_Server_Location_Info info;
                    info.address.assign(entry.address().begin(), entry.address().end());
                    info.status = entry.status();
                    info.connected_clients = entry.connected_clients();
                    info.used_slots = entry.used_slots();
                    info.used_channels = entry.used_channels();
                    info.used_server = entry.used_server();
                    locations.push_back(std::move(info));
                }
            }
            callback(std::move(locations));
        });
    return true;
}

bool Server_Provisioning_Service::delete_spawned_voice_server(const std::string& server_uuid, Delete_Callback callback)
{
    auto request = session_request<user_pb::VoiceServerRequest>(*m_account_interface);
    if (!request)
        return false;
    request->mutable_payload()->set_virtualserver_uuid(server_uuid);
    // The reply is the return code itself, so there is no payload to convert and the callback gets
    // only the error number.
    auto response = std::make_shared<user_pb::ReturnCode>();
    m_cloud_sync->delete_spawned_voice_server(
        request, response, [response, callback = std::move(callback)](unsigned status, const std::string&) {
            callback(provisioning_error(status, *response));
        });
    return true;
}

bool Server_Provisioning_Service::list_spawned_voice_servers(Server_List_Callback callback)
{
    // The request is the Session message itself; session_request can build it because it needs
    // nothing but set_session.
    auto request = session_request<user_pb::Session>(*m_account_interface);
    if (!request)
        return false;
    auto response = std::make_shared<user_pb::SpawnedVoiceServerListResponse>();
    m_cloud_sync->list_spawned_voice_server(
        request, response, [response, callback = std::move(callback)](unsigned status, const std::string&) {
            const uint32_t error = provisioning_error(status, response->return_code());
            std::vector<Voice_Server_Data> servers;
            if (error == 0) {
                for (const auto& payload : response->payload())
                    servers.push_back(to_server_data(payload));
            }
            // The error tells the two empty lists apart: 0 with no entries means the service
            // listed no servers, another number means the listing failed.
            callback(error, servers);
        });
    return true;
}

}  // namespace com::velmora::server_provisioning
