// The one object through which the account manager, the sync engine and the cloud services reach the account
// service's RPC services: per service an RPC channel with its own HTTP client and URL list, and the generated
// stub on it. 429 and 502 answers end the call with 10 or 11 and block that channel (61 s, 31 s); other
// failures fail over to the next URL. After shutdown every call but request_new_activation completes with
// (3, "terminated") on the I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_lib/src/lib/rpc_controller.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::myvelmora::sync {

// How the channels reach the services beyond the URLs (the defaults suit the running client).
struct Cloud_Transport_Options {
    std::string ca_file;                   // trust anchors beside the system's; empty: none
    std::shared_ptr<I_Timer_Clock> clock;  // times the blocks after 429 and 502; null: the monotonic clock
};

class Cloud_Sync_Impl final : public ICloud_Sync {
public:
    // `io` (not owned) receives every completion; `timeout_seconds` bounds each exchange of every client made
    // here. A service whose URL list is empty gets no channel: its calls complete with (3, "terminated").
    Cloud_Sync_Impl(boost::asio::io_context* io, const Cloud_Service_Urls& urls, uint16_t timeout_seconds,
                    Cloud_Transport_Options options = {});
    ~Cloud_Sync_Impl() override;

#define CLOUD_PASS_REF const Cloud_Callback&
#define CLOUD_PASS_MOVE Cloud_Callback&&
#define CLOUD_RPC(slot, operation, stub, service, method, request, response, passing)                      \
    void operation(std::shared_ptr<cloud_pb::request> req, std::shared_ptr<cloud_pb::response> resp, \
                   CLOUD_PASS_##passing done) override;
#define CLOUD_OTHER(slot, operation)
#include "velmcloud_sync_client_lib/src/lib/cloud_sync_calls.def"
#undef CLOUD_OTHER
#undef CLOUD_RPC
#undef CLOUD_PASS_REF
#undef CLOUD_PASS_MOVE

    // The signed-URL transfers (cloud_transfers.cpp), each a request of the HTTP client below; only https URLs
    // are taken and only HTTP status 200 counts as success. The avatar upload PUTs each distinct URL once, as
    // "text/plain", and calls `done` once with whether all of them answered 200: at once with false for an
    // empty list, and a URL that is refused fails the whole list while the others still go out.
    void upload_avatar_to_intermediate_bucket(const std::vector<std::pair<std::string, std::string>>& uploads,
                                              std::function<void(bool)>&& done) override;
    // PUT as "text/plain" with its Content-Length. False, and no callback ever, when the request is refused
    // (not https, an invalid URL, an empty callback, after shutdown).
    bool upload_file(const std::string& content, std::string url, std::function<void(bool)>&& done) override;
    // GET; the body reaches `done` whatever the status. False as for upload_file.
    bool download_file(std::string url, std::function<void(bool, std::string&&)>&& done) override;
    void shutdown() override;
    http_v2::Http_Client* get_http_client() override { return m_http_client.get(); }

private:
    template <class Stub, class Request, class Response>
    void call(std::unique_ptr<Stub> Cloud_Sync_Impl::*stub,
              void (Stub::*method)(google::protobuf::RpcController*, const Request*, Response*,
                                   google::protobuf::Closure*),
              std::shared_ptr<Request> request, std::shared_ptr<Response> response, Cloud_Callback done);

    std::unique_ptr<cloud_pb::login::LoginService_Stub> m_authentication;
    std::unique_ptr<cloud_pb::management::user::UserManagementService_Stub> m_management;
    std::unique_ptr<cloud_pb::synchronization::SynchronizationService_Stub> m_synchronization;
    std::unique_ptr<cloud_pb::user::UserAccountService_Stub> m_user;
    std::unique_ptr<cloud_pb::addon::UserAddonService_Stub> m_addon;
    std::unique_ptr<cloud_pb::integration::IntegrationUserService_Stub> m_integration;
    std::unique_ptr<cloud_pb::messengerconnector::MessengerConnectorClientService_Stub> m_messenger;
    std::unique_ptr<cloud_pb::vlchat::ChatRequests_Stub> m_chat;
    boost::asio::io_context* m_io;
    rpc::RpcController m_controller;
    std::unique_ptr<http_v2::Http_Client> m_http_client;
    // Calls read the stubs under it shared; shutdown takes them out under it exclusively (and terminates their
    // channels after releasing it, since a completion may make a call of its own).
    mutable std::shared_mutex m_stubs_lock;
};

}  // namespace com::velmora::myvelmora::sync
