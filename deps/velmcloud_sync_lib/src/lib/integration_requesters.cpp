/*
 * Puts the integration questions on the network and turns each reply into plain values for a
 * completion. The static list comes by a GET and must parse before it is handed on; the other
 * questions fill a request message with the account's session and go through the cloud object.
 * Each reply handler shares ownership of its response message, which keeps it alive until it has
 * been read. Nothing is cached or retried here: a failure shows as an empty text, an error value,
 * a false return or just a log line.
 */
#include "velmcloud_sync_lib/src/lib/integration_requesters.h"

#include <iterator>

#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_sync_lib/src/lib/cache_control.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::cloud {
namespace {

void log_info(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_INFO, "", 0);
}

}  // namespace

// The value is the index into the table, so the names must stay in the order of the enum's
// numbers: 1 gives INTEGRATION_ERROR_OK, 9 gives INTEGRATION_ERROR_SERVER_NOT_REACHABLE. With 12
// entries, 12 and above get the fallback text.
const char* integration_error_name(uint32_t value)
{
    static const char* const names[] = {
        "INTEGRATION_ERROR_INVALID",          "INTEGRATION_ERROR_OK",
        "INTEGRATION_ERROR_INVALID_USER",     "INTEGRATION_ERROR_INVALID_INTEGRATION",
        "INTEGRATION_ERROR_INVALID_INTEGRATION_ID", "INTEGRATION_ERROR_INVALID_PARAMETER",
        "INTEGRATION_ERROR_INTERNAL",         "INTEGRATION_INFO_NOT_PRESENT_YET",
        "INTEGRATION_ERROR_SESSION_EXPIRED",  "INTEGRATION_ERROR_SERVER_NOT_REACHABLE",
        "INTEGRATION_ERROR_PENDING_PROCESS",  "INTEGRATION_ERROR_INVALID_TIMESTAMP"};
    return value < std::size(names) ? names[value] : "invalid integration error string";
}

// ---- the static list over HTTPS -------------------------------------------------------------------------

Integration_Service_Requester_Http::Integration_Service_Requester_Http(boost::asio::io_context& io, std::string url,
                                                                       http_v2::Client_Settings settings,
                                                                       http_v2::Http_Client::Headers headers)
    : m_url(std::move(url)), m_headers(std::move(headers)),
      m_client(std::make_unique<http_v2::Http_Client>(io, settings))
{
}

Integration_Service_Requester_Http::~Integration_Service_Requester_Http() = default;

void Integration_Service_Requester_Http::request(Completion done)
{
    // Both the reply handler and the refused path below may have to run the completion, so they
    // share it. Moved into the handler alone, it would be gone when get returns false.
    auto shared_done = std::make_shared<Completion>(std::move(done));
    const bool sent = m_client->get(m_url, m_headers, [shared_done](const http_v2::Http_Reply& reply) {
        std::string body;
        uint64_t valid_until = 0;
        if (reply.succeeded() && reply.status_code() == 200) {
            body = reply.body();
            integration_pb::StaticIntegrationInformationList list;
            const auto values = reply.headers_matching("cache-control");
            // Parsing is only a check; the receiver gets the raw bytes. A reply with two
            // cache-control headers loses its body just like one with none, even if the list
            // parses.
            if (body.empty() || !list.ParseFromString(body) || values.size() != 1 || values[0].second.empty()) {
                body.clear();
            } else if (const auto max_age = cache_control_max_age(values[0].second)) {
                // Without a max-age the body is still delivered and valid_until stays 0, which
                // does not hold back the service's next request.
                valid_until = valid_until_after(now_seconds(), *max_age);
            }
        }
        (*shared_done)(std::move(body), valid_until);
    });
    if (!sent)
        (*shared_done)(std::string(), 0);  // exactly once, also when the client refused the request
}

void Integration_Service_Requester_Http::cancel()
{
    // The wait matters to completions that capture a raw pointer, as Integration_Service's does:
    // its owner may go away once this returns.
    m_client->cancel_and_wait();
}

// ---- the user's integrations ----------------------------------------------------------------------------

Integration_Service_Requester_Protobuf_Rpc::Integration_Service_Requester_Protobuf_Rpc(
    std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud, account::IAccount_Interface* account)
    : m_cloud(std::move(cloud)), m_account(account)
{
}

void Integration_Service_Requester_Protobuf_Rpc::request(Completion done)
{
    const std::string session = m_account->get_session();
    if (session.empty()) {
        log_info("tried to request user integration info without valid session");
        return;
    }
    auto request = std::make_shared<integration_pb::RequestIntegrationUserStatus>();
    request->set_session(session);
    auto response = std::make_shared<integration_pb::IntegrationStatusUserResponse>();
    // The handler captures the account and the generation instead of this, so a late reply does
    // not touch the requester. The account must still exist then, because its generation is read
    // again.
    m_cloud->get_integration_user_status(
        request, response,
        [account = m_account, generation = m_account->get_request_generation(), response,
         done = std::move(done)](unsigned, const std::string&) {
            if (!(account->get_request_generation() == generation)) {
                log_info("connection version for integration service not equal - abort");
                return;
            }
            // The response's own error field alone decides; the transport's code and text are not
            // read here. Only the data part is passed on.
            if (response->error() == integration_pb::INTEGRATION_ERROR_OK) {
                done(response->data().SerializeAsString());
                return;
            }
            log_info("failed to get user integration list from server");
            done(std::string());
        });
}

// ---- binding and subscription questions -----------------------------------------------------------------

Integration_Action_Requester_Protobuf_Rpc::Integration_Action_Requester_Protobuf_Rpc(
    std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud, account::IAccount_Interface* account)
    : m_cloud(std::move(cloud)), m_account(account)
{
}

// Common path of bind and unbind, which differ in the message type and the ICloud_Sync method
// given as `call`. `done` is moved from only after the session and the bytes have passed their
// checks, so it has not run when this returns false.
template <class Data>
bool Integration_Action_Requester_Protobuf_Rpc::send_binding(
    const std::string& bytes, std::function<void(integration_pb::IntegrationError)>& done,
    void (myvelmora::sync::ICloud_Sync::*call)(std::shared_ptr<Data>,
                                               std::shared_ptr<integration_pb::RequestBindResponse>,
                                               const myvelmora::sync::Cloud_Callback&))
{
    const std::string session = m_account->get_session();
    if (session.empty()) {
        log_info("tried to bind integration without valid session");
        return false;
    }
    auto request = std::make_shared<Data>();
    request->set_session(session);
    // Parsing replaces the nested data part only, so the session set above stays in the request.
    if (!request->mutable_data()->ParseFromString(bytes)) {
        log_info("tried to bind integration without valid data");
        return false;
    }
    auto response = std::make_shared<integration_pb::RequestBindResponse>();
    (m_cloud.get()->*call)(request, response,
                           [response, done = std::move(done)](unsigned error, const std::string& text) {
                               // A transport error outranks whatever the response holds. With
                               // error 0 the service's value goes through unchanged: a 3 reaches
                               // the caller as 3 and is logged as
                               // INTEGRATION_ERROR_INVALID_INTEGRATION.
                               integration_pb::IntegrationError result = response->error();
                               if (error != 0) {
                                   log_info("http error integration bind: " + text);
                                   result = integration_pb::INTEGRATION_ERROR_SERVER_NOT_REACHABLE;
                               } else if (result != integration_pb::INTEGRATION_ERROR_OK) {
                                   log_info(std::string("error integration bind: ") + integration_error_name(result));
                               }
                               done(result);
                           });
    return true;
}

bool Integration_Action_Requester_Protobuf_Rpc::bind_integration(
    const std::string& request_bind, std::function<void(integration_pb::IntegrationError)> done)
{
    return send_binding<integration_pb::RequestBindData>(
        request_bind, done, &myvelmora::sync::ICloud_Sync::request_bind_integration);
}

bool Integration_Action_Requester_Protobuf_Rpc::unbind_integration(
    const std::string& request_unbind, std::function<void(integration_pb::IntegrationError)> done)
{
    return send_binding<integration_pb::RequestUnbindData>(
        request_unbind, done, &myvelmora::sync::ICloud_Sync::request_unbind_integration);
}

bool Integration_Action_Requester_Protobuf_Rpc::request_subscription_state(
    const integration_pb::UserIntegrationSubscriptionInfoRequestData& data, std::function<void(const std::string&)> done)
{
    if (data.signature().empty())
        return false;
    auto request = std::make_shared<integration_pb::UserIntegrationSubscriptionInfoRequest>();
    request->set_session_id(m_account->get_session());
    *request->mutable_data() = data;
    auto response = std::make_shared<integration_pb::UserIntegrationSubscriptionInfoResponse>();
    m_cloud->get_user_integration_subscription_info(
        request, response, [response, done = std::move(done)](unsigned error, const std::string& text) {
            if (error != 0) {
                log_info("request integration subscription state connection error: " + text);
                done(std::string());
                return;
            }
            // A service error is logged but does not stop delivery, because the reader needs the
            // error field: Integration_Service accepts INTEGRATION_INFO_NOT_PRESENT_YET and uses
            // the waiting time sent with it.
            if (response->error() != integration_pb::INTEGRATION_ERROR_OK)
                log_info(std::string("request integration error: ") + integration_error_name(response->error()));
            done(response->SerializeAsString());
        });
    return true;
}

}  // namespace com::velmora::cloud
