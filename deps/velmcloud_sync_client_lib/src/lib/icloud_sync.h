// The account service client as the account manager, the sync engine and the cloud services see it: one
// operation per RPC of the account cloud (cloud_sync_calls.def gives them in slot order), the signed-URL
// transfers, shutdown and the HTTP client. Cloud_Sync_Impl (velmcloud_sync) implements it over one RPC channel
// and stub per service.
//
// An RPC operation takes the request and the response as shared pointers and a completion of (code, text); it
// returns at once and the completion runs exactly once, later, never inside the call: 0 with an empty text when
// the response is filled; 1 "All servers failed", 2 "Terminating RPC channel", 3 "Error serializing protocol
// buffer" or "terminated" (called after shutdown, posted to the I/O context), 4 "Request was blocked by rpc
// handling", 10 "Too many requests" (HTTP 429; that channel then refuses calls for 61 s), 11 "Bad gateway"
// (HTTP 502; 31 s).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmcloud_common/myvelmora_addon.pb.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmcloud_common/myvelmora_login.pb.h"
#include "velmcloud_common/myvelmora_messenger_connector_client.pb.h"
#include "velmcloud_common/myvelmora_synchronization.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_common/myvelmora_user_management.pb.h"
#include "velmcloud_common/myvelmora_vlchat.pb.h"

namespace com::velmora::http_v2 {
class Http_Client;
}

namespace com::velmora::myvelmora::sync {

namespace cloud_pb = com::velmora::myvelmora::proto;

using Cloud_Callback = std::function<void(unsigned int, const std::string&)>;

// The URL lists of the account and cloud services, each an ordered list of full HTTPS URLs among which its
// channel fails over.
struct Cloud_Service_Urls {
    std::vector<std::string> authentication;
    std::vector<std::string> session;  // kept for the configuration; no operation sends to it
    std::vector<std::string> synchronization;
    std::vector<std::string> user;
    std::vector<std::string> management;
    std::vector<std::string> addon;
    std::vector<std::string> integration;
    std::vector<std::string> messenger;
    std::vector<std::string> vlchat;
    std::vector<std::string> static_integration_info;
    std::vector<std::string> push;
};

class ICloud_Sync {
public:
#define CLOUD_PASS_REF const Cloud_Callback&
#define CLOUD_PASS_MOVE Cloud_Callback&&
#define CLOUD_RPC(slot, operation, stub, service, method, request, response, passing)                              \
    virtual void operation(std::shared_ptr<cloud_pb::request> req, std::shared_ptr<cloud_pb::response> resp, \
                           CLOUD_PASS_##passing done) = 0;
#define CLOUD_OTHER(slot, operation) CLOUD_OTHER_##operation
// Slot 39: puts each pair's bytes (second) to its signed URL (first), each distinct URL once; `done` runs once.
#define CLOUD_OTHER_upload_avatar_to_intermediate_bucket                                                      \
    virtual void upload_avatar_to_intermediate_bucket(const std::vector<std::pair<std::string, std::string>>& \
                                                          uploads,                                           \
                                                      std::function<void(bool)>&& done) = 0;
// Slot 58: PUT of `content` to a signed URL; false (and no callback) when the request is not accepted.
#define CLOUD_OTHER_upload_file \
    virtual bool upload_file(const std::string& content, std::string url, std::function<void(bool)>&& done) = 0;
// Slot 59: GET of a signed URL; the callback receives (status is 200, the body).
#define CLOUD_OTHER_download_file \
    virtual bool download_file(std::string url, std::function<void(bool, std::string&&)>&& done) = 0;
// Slot 63: terminates every channel but the management one (its calls still go out) and stops the HTTP client.
#define CLOUD_OTHER_shutdown virtual void shutdown() = 0;
// Slot 64: the client of the signed-URL transfers, valid for the object's life.
#define CLOUD_OTHER_get_http_client virtual http_v2::Http_Client* get_http_client() = 0;
#include "velmcloud_sync_client_lib/src/lib/cloud_sync_calls.def"
#undef CLOUD_OTHER_upload_avatar_to_intermediate_bucket
#undef CLOUD_OTHER_upload_file
#undef CLOUD_OTHER_download_file
#undef CLOUD_OTHER_shutdown
#undef CLOUD_OTHER_get_http_client
#undef CLOUD_OTHER
#undef CLOUD_RPC
#undef CLOUD_PASS_REF
#undef CLOUD_PASS_MOVE
    virtual ~ICloud_Sync() = default;
};

}  // namespace com::velmora::myvelmora::sync
