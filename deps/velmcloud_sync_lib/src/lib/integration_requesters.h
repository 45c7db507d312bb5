// The network side of the integration service, each behind an interface so that the transport can be
// exchanged: the static integration list over HTTPS (with the validity its cache-control header gives), the
// user's integrations, and binding, unbinding and subscription questions through the account service's
// IntegrationUserService. Completions run on the HTTP client's or the RPC channel's reply threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::cloud {

namespace integration_pb = myvelmora::proto::integration;

// The name of an IntegrationError value; "invalid integration error string" past the last one.
const char* integration_error_name(uint32_t value);

template <class... Args>
class IIntegration_Service_Requester {
public:
    using Completion = std::function<void(Args...)>;
    virtual ~IIntegration_Service_Requester() = default;
    virtual void request(Completion done) = 0;
    virtual void cancel() = 0;
};

// (serialised IntegrationUserData, empty on failure)
using IUser_Integration_Requester = IIntegration_Service_Requester<const std::string&>;
// (serialised StaticIntegrationInformationList, empty on failure; valid-until in wall-clock seconds, 0 when
// the reply gave none)
using IStatic_Integration_Requester = IIntegration_Service_Requester<std::string&&, uint64_t>;

class IIntegration_Action_Requester {
public:
    virtual ~IIntegration_Action_Requester() = default;
    // Each is true when the request was sent; false (with a log line, no completion) without a session or with
    // bytes that do not parse. The completion gets the service's IntegrationError, SERVER_NOT_REACHABLE (9)
    // when the transport failed.
    virtual bool bind_integration(const std::string& request_bind,
                                  std::function<void(integration_pb::IntegrationError)> done) = 0;
    virtual bool unbind_integration(const std::string& request_unbind,
                                    std::function<void(integration_pb::IntegrationError)> done) = 0;
    // False (nothing sent) when the data carries no signature. The completion gets the whole serialised
    // UserIntegrationSubscriptionInfoResponse, or the empty text when the transport failed.
    virtual bool request_subscription_state(const integration_pb::UserIntegrationSubscriptionInfoRequestData& data,
                                            std::function<void(const std::string&)> done) = 0;
};

class Integration_Service_Requester_Http final : public IStatic_Integration_Requester {
public:
    // Owns an HTTP client made on `io` with `settings`; each request is a GET of `url` with `headers`.
    Integration_Service_Requester_Http(boost::asio::io_context& io, std::string url,
                                       http_v2::Client_Settings settings = {},
                                       http_v2::Http_Client::Headers headers = {});
    ~Integration_Service_Requester_Http() override;

    // The completion runs exactly once, whatever happens: the body and its validity only for a 200 whose body
    // is a StaticIntegrationInformationList and which has one non-empty cache-control value (valid-until 0
    // when that value holds no number); otherwise the empty text and 0.
    void request(Completion done) override;
    // Stops the client and waits until its running request has ended.
    void cancel() override;

private:
    std::string m_url;
    http_v2::Http_Client::Headers m_headers;
    std::unique_ptr<http_v2::Http_Client> m_client;
};

class Integration_Service_Requester_Protobuf_Rpc final : public IUser_Integration_Requester {
public:
    // `account` (not owned) gives the session and the request generation.
    Integration_Service_Requester_Protobuf_Rpc(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud,
                                               account::IAccount_Interface* account);
    // Without a session: a log line and no completion. A reply of an earlier request generation (the user
    // logged out meanwhile) is dropped with a log line. Otherwise the serialised data when the service answered
    // INTEGRATION_ERROR_OK, else the empty text.
    void request(Completion done) override;
    void cancel() override {}

private:
    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud;
    account::IAccount_Interface* m_account;
};

class Integration_Action_Requester_Protobuf_Rpc final : public IIntegration_Action_Requester {
public:
    Integration_Action_Requester_Protobuf_Rpc(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud,
                                              account::IAccount_Interface* account);
    bool bind_integration(const std::string& request_bind,
                          std::function<void(integration_pb::IntegrationError)> done) override;
    bool unbind_integration(const std::string& request_unbind,
                            std::function<void(integration_pb::IntegrationError)> done) override;
    bool request_subscription_state(const integration_pb::UserIntegrationSubscriptionInfoRequestData& data,
                                    std::function<void(const std::string&)> done) override;

private:
    template <class Data>
    bool send_binding(const std::string& bytes, std::function<void(integration_pb::IntegrationError)>& done,
                      void (myvelmora::sync::ICloud_Sync::*call)(std::shared_ptr<Data>,
                                                                  std::shared_ptr<integration_pb::RequestBindResponse>,
                                                                  const myvelmora::sync::Cloud_Callback&));

    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud;
    account::IAccount_Interface* m_account;
};

}  // namespace com::velmora::cloud
