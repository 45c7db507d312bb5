/*
 * Sends the account services' RPCs, with one stub and channel for each service, and owns the HTTP
 * client used for plain downloads. The operations are generated from a call list and go through
 * call, which looks up the stub under a shared lock and hands the messages and callback to a
 * closure. shutdown takes the stubs away under the exclusive lock, and later calls on them are
 * answered with error 3 instead of being sent. The management stub is left in place by shutdown
 * and goes with the object.
 */
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

#include <boost/asio/post.hpp>
#include <mutex>

#include "velmcloud_sync_lib/src/lib/rpc_closure.h"
#include "velmprotobufrpc/rpc/channel.h"
#include "velmprotobufrpc/rpc/http_client.h"

namespace com::velmora::myvelmora::sync {

namespace {

using google::protobuf::Service;

// 429 and 502 end the call at once and block the channel; other statuses fail over.
std::unique_ptr<rpc::Status_Code_Check> make_status_check()
{
    return std::make_unique<rpc::Status_Code_Check>([](int status, int& code, std::string& text, unsigned& block) {
        if (status == 429) {
            // This 10 and the 11 below are the values Addon_Service tells apart from other
            // transport errors, so they have to change together with its transport_result.
            code = 10;
            text = "Too many requests";
            block = 61;
            return true;
        }
        if (status == 502) {
            code = 11;
            text = "Bad gateway";
            block = 31;
            return true;
        }
        return false;
    });
}

template <class Stub>
std::unique_ptr<Stub> make_stub(boost::asio::io_context& io, const std::vector<std::string>& urls,
                                uint16_t timeout_seconds, const Cloud_Transport_Options& options)
{
    // A service without URLs gets no stub; calls to it are then answered by call in the same way
    // as after shutdown.
    if (urls.empty())
        return nullptr;
    auto client = std::make_unique<rpc::detail::HttpClientImpl>(io, timeout_seconds);
    if (!options.ca_file.empty())
        client->set_ca_file(options.ca_file);
    // The bare pointer is handed over to the stub: with STUB_OWNS_CHANNEL the stub deletes the
    // channel, which in turn owns the HTTP client. Destroying a stub therefore takes down its
    // whole connection side.
    auto* channel = new rpc::Channel(urls, std::move(client), make_status_check(), options.clock);
    return std::make_unique<Stub>(channel, Service::STUB_OWNS_CHANNEL);
}

}  // namespace

// `io` must not be null, as it is dereferenced at once, and it must outlive this object, since
// call posts to it later.
Cloud_Sync_Impl::Cloud_Sync_Impl(boost::asio::io_context* io, const Cloud_Service_Urls& urls, uint16_t timeout_seconds,
                                 Cloud_Transport_Options options)
    : m_io(io)
{
    m_authentication = make_stub<cloud_pb::login::LoginService_Stub>(*io, urls.authentication, timeout_seconds, options);
    m_synchronization = make_stub<cloud_pb::synchronization::SynchronizationService_Stub>(*io, urls.synchronization,
                                                                                          timeout_seconds, options);
    m_user = make_stub<cloud_pb::user::UserAccountService_Stub>(*io, urls.user, timeout_seconds, options);
    m_addon = make_stub<cloud_pb::addon::UserAddonService_Stub>(*io, urls.addon, timeout_seconds, options);
    m_integration =
        make_stub<cloud_pb::integration::IntegrationUserService_Stub>(*io, urls.integration, timeout_seconds, options);
    m_messenger = make_stub<cloud_pb::messengerconnector::MessengerConnectorClientService_Stub>(*io, urls.messenger,
                                                                                                timeout_seconds, options);
    m_chat = make_stub<cloud_pb::vlchat::ChatRequests_Stub>(*io, urls.vlchat, timeout_seconds, options);
    m_management = make_stub<cloud_pb::management::user::UserManagementService_Stub>(*io, urls.management,
                                                                                     timeout_seconds, options);
    http_v2::Client_Settings settings;
    settings.timeout_seconds = timeout_seconds;
    settings.ca_file = options.ca_file;
    m_http_client = std::make_unique<http_v2::Http_Client>(*io, settings);
}

// Takes everything down in a fixed order while m_stubs_lock, m_controller and m_io still exist, as
// members are destroyed only after this body. After shutdown most of the stubs are already null,
// and resetting them does nothing.
Cloud_Sync_Impl::~Cloud_Sync_Impl()
{
    m_http_client.reset();
    m_chat.reset();
    m_messenger.reset();
    m_integration.reset();
    m_addon.reset();
    m_user.reset();
    m_synchronization.reset();
    m_management.reset();
    m_authentication.reset();
}

// Takes the stub as a pointer to member, not as a stub, so that the slot is read after the lock is
// held and cannot be emptied by shutdown between the lookup and the use.
template <class Stub, class Request, class Response>
void Cloud_Sync_Impl::call(std::unique_ptr<Stub> Cloud_Sync_Impl::*stub,
                           void (Stub::*method)(google::protobuf::RpcController*, const Request*, Response*,
                                                google::protobuf::Closure*),
                           std::shared_ptr<Request> request, std::shared_ptr<Response> response, Cloud_Callback done)
{
    // Shared, so that calls from several threads do not wait for each other. It is held until the
    // stub's method returns, which keeps shutdown from destroying the stub during the call.
    std::shared_lock<std::shared_mutex> lock(m_stubs_lock);
    Stub* target = (this->*stub).get();
    if (target == nullptr) {
        lock.unlock();
        // Posted rather than called directly, because the caller may hold a lock that its callback
        // needs; Addon_Service::request_download does. There the 3 ends up as connection_error.
        boost::asio::post(*m_io, [done = std::move(done)] { done(3, "terminated"); });
        return;
    }
    // The raw pointers are read before the moves below, which leave `request` and `response`
    // empty. The closure then owns both messages, as protobuf needs them alive until it has run.
    Request* raw_request = request.get();
    Response* raw_response = response.get();
    auto* closure = new rpc::Closure<std::shared_ptr<Request>, std::shared_ptr<Response>, void>(
        std::move(request), std::move(response), std::move(done));
    (target->*method)(&m_controller, raw_request, raw_response, closure);
}

// The last argument of a call list entry, REF or MOVE, is pasted onto these names: REF declares
// `done` as a const reference and copies it, MOVE declares an rvalue reference and moves it on.
#define CLOUD_PASS_REF const Cloud_Callback&
#define CLOUD_PASS_MOVE Cloud_Callback&&
#define CLOUD_FORWARD_REF(done) Cloud_Callback(done)
#define CLOUD_FORWARD_MOVE(done) std::move(done)
// Defines one member function for an entry of the call list. With `addon` as `stub`, the body
// passes &Cloud_Sync_Impl::m_addon to call, along with the method of the matching _Stub class.
// `slot` is not used in this expansion.
#define CLOUD_RPC(slot, operation, stub, service, method, request, response, passing)                                \
    void Cloud_Sync_Impl::operation(std::shared_ptr<cloud_pb::request> req, std::shared_ptr<cloud_pb::response> resp, \
                                    CLOUD_PASS_##passing done)                                                        \
    {                                                                                                                 \
        call(&Cloud_Sync_Impl::m_##stub, &cloud_pb::service##_Stub::method, std::move(req), std::move(resp),          \
             CLOUD_FORWARD_##passing(done));                                                                          \
    }
// Expands to nothing, so entries of this kind get no body from the include and have to be defined
// by hand.
#define CLOUD_OTHER(slot, operation)
#include "velmcloud_sync_client_lib/src/lib/cloud_sync_calls.def"
#undef CLOUD_OTHER
#undef CLOUD_RPC
#undef CLOUD_FORWARD_REF
#undef CLOUD_FORWARD_MOVE
#undef CLOUD_PASS_REF
#undef CLOUD_PASS_MOVE

// Stops everything except the management service. It can be called again: the moved-from stubs are
// null, and resetting null pointers has no effect.
void Cloud_Sync_Impl::shutdown()
{
    // Locals that take over the stubs, so that they are destroyed after the lock is released. A
    // callback that runs while a channel goes down may start another call, which needs the shared
    // lock and would block for good if the exclusive one were still held.
    std::unique_ptr<cloud_pb::login::LoginService_Stub> authentication;
    std::unique_ptr<cloud_pb::synchronization::SynchronizationService_Stub> synchronization;
    std::unique_ptr<cloud_pb::user::UserAccountService_Stub> user;
    std::unique_ptr<cloud_pb::addon::UserAddonService_Stub> addon;
    std::unique_ptr<cloud_pb::integration::IntegrationUserService_Stub> integration;
    std::unique_ptr<cloud_pb::messengerconnector::MessengerConnectorClientService_Stub> messenger;
    std::unique_ptr<cloud_pb::vlchat::ChatRequests_Stub> chat;
    {
        // Waits until calls already inside call have left it. From then on call finds null in
        // these slots and answers "terminated".
        std::unique_lock<std::shared_mutex> lock(m_stubs_lock);
        authentication = std::move(m_authentication);
        synchronization = std::move(m_synchronization);
        user = std::move(m_user);
        addon = std::move(m_addon);
        integration = std::move(m_integration);
        messenger = std::move(m_messenger);
        chat = std::move(m_chat);
    }
    // Destroying a stub destroys its channel, which completes its queued and running calls with 2 first. The
    // management channel stays: activation mails can still be asked for.
    authentication.reset();
    synchronization.reset();
    user.reset();
    addon.reset();
    integration.reset();
    messenger.reset();
    chat.reset();
    // The client is cancelled but not destroyed here; the destructor releases it.
    if (m_http_client)
        m_http_client->cancel_and_wait();
}

}  // namespace com::velmora::myvelmora::sync
