// The client's view of the user's integrations with outside services: the static integration list (fetched over
// HTTPS and kept with the validity its cache-control header gives, fetched again when that ends), the user's
// own integrations, binding and unbinding, and the subscription questions voice servers ask about the user
// (reached through the process-wide callbacks registry, answered from the account's cache or the service).
// Every result reaches IIntegration_Service_Func_Ptr on the thread that produced it, never under the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/payload.h"
#include "velmcloud_sync_lib/src/lib/deadline_timer.h"
#include "velmcloud_sync_lib/src/lib/integration_requesters.h"

namespace com::velmora::integration {

namespace integration_pb = myvelmora::proto::integration;

// Implemented by the user-interface side.
class IIntegration_Service_Func_Ptr {
public:
    virtual ~IIntegration_Service_Func_Ptr() = default;
    // A serialised IntegrationUserData; empty when none is held.
    virtual void on_user_integration_information(const std::string& data) = 0;
    // A serialised StaticIntegrationInformationList and its valid-until in wall-clock seconds (0: no usable
    // max-age); the empty text and 0 when the fetch failed.
    virtual void on_static_integration_information(const std::string& list, uint64_t valid_until) = 0;
    // The service's answer (SERVER_NOT_REACHABLE when the call failed) and the caller's payload, untouched.
    virtual void on_bind_integration(integration_pb::IntegrationError error,
                                     std::shared_ptr<common::Payload> payload) = 0;
    virtual void on_unbind_integration(integration_pb::IntegrationError error) = 0;
};

class IIntegration_Service {
public:
    virtual ~IIntegration_Service() = default;
    // Takes the callback interface (not owned; it must outlive the service) and the list the user-interface side
    // cached: a list that parses and is valid now is reported at once (on the caller's thread) and fetched
    // again at `valid_until`; otherwise it is fetched now. The user's integrations are not fetched.
    virtual void init(IIntegration_Service_Func_Ptr* callbacks, const std::string& cached_list,
                      uint64_t valid_until) = 0;
    // Fetches the user's integrations and reports what is held afterwards (empty after a failed reply); reports
    // nothing when no request could be sent (no session) or the reply belongs to an earlier connection.
    virtual void request_user_integration_information() = 0;
    // False (nothing sent) while the held list is still valid; true when a fetch was started.
    virtual bool request_static_integration_information() = 0;
    // `request_bind` is a serialised RequestBind; true when it was sent (false without a session or for bytes
    // that do not parse, with nothing reported).
    virtual bool bind_integration(const std::string& request_bind, std::shared_ptr<common::Payload> payload) = 0;
    // `request_unbind` is a serialised RequestUnbind; as bind_integration.
    virtual bool unbind_integration(const std::string& request_unbind) = 0;
};

class Integration_Service final : public IIntegration_Service {
public:
    using Subscription_Answer = std::function<void(const std::string& list, uint32_t seconds_to_wait)>;

    // `account` (not owned) must outlive the service. `auto_refresh`: a fetched list arms the refresh at its
    // end. Installs the service's callbacks in the process-wide registry in place of the ones held before; once
    // the service is gone they answer nothing.
    Integration_Service(bool auto_refresh, std::unique_ptr<cloud::IUser_Integration_Requester> user_requester,
                        std::unique_ptr<cloud::IStatic_Integration_Requester> static_requester,
                        std::unique_ptr<cloud::IIntegration_Action_Requester> action_requester,
                        account::IAccount_Interface* account);
    // Stops and joins the refresh timer and cancels the static list's fetch (waiting for it); replies still on
    // their way are dropped without a report.
    ~Integration_Service() override;
    Integration_Service(const Integration_Service&) = delete;
    Integration_Service& operator=(const Integration_Service&) = delete;

    void init(IIntegration_Service_Func_Ptr* callbacks, const std::string& cached_list, uint64_t valid_until) override;
    void request_user_integration_information() override;
    bool request_static_integration_information() override;
    bool bind_integration(const std::string& request_bind, std::shared_ptr<common::Payload> payload) override;
    bool unbind_integration(const std::string& request_unbind) override;

    // The type numbers of the user's integrations in entry order, joined with ";" ("1;100"), handed to
    // `callback` when not empty; fetched first when none are held (nothing is called when that fails).
    void get_serialized_client_integrations(std::function<void(const std::string&)> callback);
    // Fetches the user's integrations into the held information and calls `done` (not for a reply of an
    // earlier connection, nor when nothing could be sent).
    void do_request_user_integration_information(std::function<void()>&& done);
    // `request` is a serialised UserIntegrationSubscriptionInfoRequestData: unparsable, no answer; the account
    // not connected, the empty text and 0; a signed cached response list, that list and 0; otherwise the
    // service's list and the seconds to wait before asking again (the empty text and 0 on failure).
    void request_user_subscription_info(const std::string& request, Subscription_Answer answer);
    // A new connection id (replies to earlier requests are dropped) and no user information. At logout.
    void reset_connection_id();
    // Drops the held user information. At every change of the account's connection state.
    void clear_user_integration_information();

    struct Core;

private:
    void on_static_list(std::string&& body, uint64_t valid_until);

    std::shared_ptr<Core> m_core;  // shared with the reply handlers and the registry's callbacks
    std::unique_ptr<cloud::IStatic_Integration_Requester> m_static_requester;
    // The refresh timer is replaced or touched only under m_timer_mutex, never while the core's lock is held:
    // its run takes that lock to start a fetch.
    std::mutex m_timer_mutex;
    std::unique_ptr<cloud::Deadline_Timer> m_timer;
};

}  // namespace com::velmora::integration
