/*
 * Keeps the static integration list and the logged-in user's integrations in memory, fetches them
 * through the requesters and reports results to the registered function object. State that replies
 * need sits in a shared Core, which most handlers reach by weak pointer; the static fetch and the
 * timer use the service itself, so the destructor has to stop both. Each fetch remembers the
 * connection id it started under, and a reply that finds another id is dropped. A shared mutex
 * guards the id and the two data sets, and callbacks run after it is released, so they may call
 * back into the service.
 */
#include "velmcloud_sync_lib/src/lib/integration_service.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/hideous_callbacks.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::integration {
namespace {

using Payload_Ptr = std::shared_ptr<common::Payload>;
using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;

void log_info(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_INFO, "", 0);
}

bool is_connected(account::Account_Status status)
{
    return status == account::Account_Status::connected || status == account::Account_Status::pseudo_connected;
}

// Joins the type numbers with semicolons in the order held, so types 3, 5 and 3 give "3;5;3";
// duplicates stay. No integrations give an empty text, which serialized_client_integrations treats
// as nothing to report.
std::string type_text(const integration_pb::IntegrationUserData& data)
{
    std::string text;
    for (const auto& entry : data.integrations()) {
        if (!text.empty())
            text += ';';
        text += std::to_string(static_cast<int>(entry.type()));
    }
    return text;
}

// An id for each held integration, in order and with duplicates; an empty vector when no user
// information is held.
std::vector<std::string> integration_ids(const std::optional<integration_pb::IntegrationUserData>& data)
{
    std::vector<std::string> ids;
    if (data) {
        for (const auto& entry : data->integrations())
            ids.push_back(entry.integration_id());
    }
    return ids;
}

}  // namespace

// What the reply handlers and the registry's callbacks reach through weak pointers, so that one that comes after
// the service is gone finds nothing. The account is never called while `lock` is held: the account manager
// holds its own lock when it clears or resets the service.
struct Integration_Service::Core {
    Core(bool auto_refresh_, std::unique_ptr<cloud::IUser_Integration_Requester> user_requester_,
         std::unique_ptr<cloud::IIntegration_Action_Requester> action_requester_, account::IAccount_Interface* account_)
        : auto_refresh(auto_refresh_), user_requester(std::move(user_requester_)),
          action_requester(std::move(action_requester_)), account(account_)
    {
    }

    sync::UUID current_id()
    {
        Shared shared(lock);
        return connection_id;
    }

    // Fetches the user's integrations and runs `done` once the result is stored. It is static and
    // takes the shared pointer because the reply handler needs a weak one made from it.
    static void do_request_user_information(const std::shared_ptr<Core>& self, std::function<void()>&& done)
    {
        const sync::UUID sent_id = self->current_id();
        self->user_requester->request(
            [weak = std::weak_ptr<Core>(self), sent_id, done = std::move(done)](const std::string& data) {
                auto core = weak.lock();
                // A reply that comes during shutdown or after reset_connection_id is dropped
                // without `done`, so one user's data is not stored for the next login.
                if (!core || core->closing || !(core->current_id() == sent_id))
                    return;
                {
                    integration_pb::IntegrationUserData parsed;
                    Exclusive exclusive(core->lock);
                    // An empty or unreadable reply clears what was held instead of keeping older
                    // data. `done` still runs, and its reader then finds nothing.
                    if (!data.empty() && parsed.ParseFromString(data))
                        core->user_information = std::move(parsed);
                    else
                        core->user_information.reset();
                }
                // Called outside the block above because the callers' `done` takes the shared lock
                // through describe_user_information, and std::shared_mutex must not be locked
                // twice by one thread.
                done();
            });
    }

    static void serialized_client_integrations(const std::shared_ptr<Core>& self,
                                               std::function<void(const std::string&)> callback)
    {
        // Held information is answered at once on the caller's thread, without a fetch. If it
        // lists no integrations, the callback is not run and no fetch starts either.
        if (const auto held = self->describe_user_information(type_text)) {
            if (!held->empty())
                callback(*held);
            return;
        }
        do_request_user_information(self, [weak = std::weak_ptr<Core>(self), callback = std::move(callback)] {
            auto core = weak.lock();
            if (!core)
                return;
            if (const auto fetched = core->describe_user_information(type_text); fetched && !fetched->empty())
                callback(*fetched);
        });
    }

    // Answers from the account's cache when it can and asks the service otherwise. The answer gets
    // the serialised response list and the seconds to wait; the wait is 0 for a cached answer. A
    // request that does not parse gets no answer at all, while a missing connection gives an empty
    // text and 0.
    static void subscription_info(const std::shared_ptr<Core>& self, const std::string& request,
                                  Subscription_Answer answer)
    {
        integration_pb::UserIntegrationSubscriptionInfoRequestData data;
        if (!data.ParseFromString(request))
            return;
        if (!is_connected(self->account->get_status())) {
            answer(std::string(), 0);
            return;
        }
        // The ids are copied under the lock so that the account can be asked after it is released.
        std::vector<std::string> ids;
        {
            Shared shared(self->lock);
            ids = integration_ids(self->user_information);
        }
        const integration_pb::IntegrationResponseList cached =
            self->account->cached_integration_responses(data.integrations(), ids);
        // A signature marks a cache hit; a list without one counts as not found and leads to the
        // network.
        if (!cached.signature().empty()) {
            log_info("load integration subscription data from cache");
            answer(cached.SerializeAsString(), 0);
            return;
        }
        self->action_requester->request_subscription_state(
            data, [weak = std::weak_ptr<Core>(self), answer = std::move(answer)](const std::string& reply) {
                if (auto core = weak.lock()) {
                    auto [list, seconds] = core->process_subscription_info_response(reply);
                    answer(list, seconds);
                }
            });
    }

    // Checks the service's reply, stores it with the account under the matching integration ids
    // and returns the list with the seconds to wait. Each failure gives an empty text and 0.
    std::pair<std::string, uint32_t> process_subscription_info_response(const std::string& text)
    {
        integration_pb::UserIntegrationSubscriptionInfoResponse response;
        std::vector<std::string> ids;
        {
            Shared shared(lock);
            // The user information can have been cleared while the question was under way, for
            // example by a logout; then there is no one to store the reply for. An empty text from
            // a failed transport parses as an empty message and is sorted out by the error check
            // below, as its error is not OK.
            if (!user_information || !response.ParseFromString(text))
                return {std::string(), 0};
            if (response.error() != integration_pb::INTEGRATION_ERROR_OK &&
                response.error() != integration_pb::INTEGRATION_INFO_NOT_PRESENT_YET) {
                log_info("failed to request user subscription status: " +
                         std::to_string(static_cast<int>(response.error())));
                return {std::string(), 0};
            }
            const auto& listed = response.integration_response().data().list();
            for (const auto& entry : user_information->integrations()) {
                // Keeps the ids whose type the reply covers, each once. If the user holds type 2
                // as "a", type 3 as "b" and type 2 as "a" again, and the reply lists only type 2,
                // ids becomes just "a".
                const bool answered = std::any_of(listed.begin(), listed.end(),
                                                  [&](const auto& item) { return item.type() == entry.type(); });
                if (answered && std::find(ids.begin(), ids.end(), entry.integration_id()) == ids.end())
                    ids.push_back(entry.integration_id());
            }
        }
        account->store_integration_responses(response.integration_response(), ids);
        return {response.integration_response().SerializeAsString(), response.seconds_to_wait()};
    }

    // What `describe` makes of the held user information, read under the shared lock; none while none is held.
    template <class Describe>
    std::optional<std::string> describe_user_information(Describe describe)
    {
        // `describe` runs with the lock held, so it must not take the lock or call the account.
        // The text it returns is a copy that stays valid afterwards.
        Shared shared(lock);
        if (!user_information)
            return std::nullopt;
        return describe(*user_information);
    }

    // Null until init has set it, so callers test it before use.
    IIntegration_Service_Func_Ptr* reporter() const { return callbacks.load(); }

    std::shared_mutex lock;
    sync::UUID connection_id = sync::UUID::random();  // under lock
    std::optional<integration_pb::IntegrationUserData> user_information;  // under lock
    integration_pb::StaticIntegrationInformationList static_list;        // under lock
    // Wall-clock seconds up to which the static list counts as fresh. The starting 0 lets the
    // first request through.
    std::atomic<uint64_t> valid_until{0};
    // Not owned; the object must outlive the replies that report through it.
    std::atomic<IIntegration_Service_Func_Ptr*> callbacks{nullptr};
    // Set first in the destructor. Needed beside the weak pointers because a handler that has
    // locked one keeps the Core alive during shutdown.
    std::atomic<bool> closing{false};
    const bool auto_refresh;
    const std::unique_ptr<cloud::IUser_Integration_Requester> user_requester;
    const std::unique_ptr<cloud::IIntegration_Action_Requester> action_requester;
    account::IAccount_Interface* const account;
};

namespace {

// What the voice library reaches through the registry: the service's answers while it lives, nothing after.
class Integration_Callbacks final : public interfaces::IHideous_Callbacks_Integration {
public:
    explicit Integration_Callbacks(std::weak_ptr<Integration_Service::Core> core) : m_core(std::move(core)) {}

    void request_user_subscription_info(const std::string& request, Subscription_Reply reply) override;
    void get_serialized_user_integration_types(Types_Reply reply) override;

private:
    // Weak because the registry owns this object and may hold it longer than the service lives.
    std::weak_ptr<Integration_Service::Core> m_core;
};

}  // namespace

// The Core's static members are reached from here, where the class is complete.
void Integration_Callbacks::request_user_subscription_info(const std::string& request, Subscription_Reply reply)
{
    if (auto core = m_core.lock(); core && !core->closing)
        Integration_Service::Core::subscription_info(core, request, std::move(reply));
}

void Integration_Callbacks::get_serialized_user_integration_types(Types_Reply reply)
{
    if (auto core = m_core.lock(); core && !core->closing)
        Integration_Service::Core::serialized_client_integrations(core, std::move(reply));
}

Integration_Service::Integration_Service(bool auto_refresh,
                                         std::unique_ptr<cloud::IUser_Integration_Requester> user_requester,
                                         std::unique_ptr<cloud::IStatic_Integration_Requester> static_requester,
                                         std::unique_ptr<cloud::IIntegration_Action_Requester> action_requester,
                                         account::IAccount_Interface* account)
    : m_core(std::make_shared<Core>(auto_refresh, std::move(user_requester), std::move(action_requester), account)),
      m_static_requester(std::move(static_requester)),
      m_timer(std::make_unique<cloud::Deadline_Timer>([this](bool fired) {
          // Runs on the timer's side with a raw this, which is why the destructor ends the timer
          // before anything else goes. A run that did not reach its deadline requests nothing.
          if (fired)
              request_static_integration_information();
      }))
{
    // The destructor does not take this registration back; once the Core is gone, calls through it
    // simply do nothing.
    interfaces::account_callbacks_instance().set_integration_callbacks(
        std::make_unique<Integration_Callbacks>(m_core));
}

// The order counts. With `closing` set, late replies are dropped and no new static fetch begins;
// the timer ends next, so that it cannot start a fetch after the cancel; the static fetch is
// waited for last, because its handler uses this.
Integration_Service::~Integration_Service()
{
    m_core->closing = true;
    {
        std::lock_guard<std::mutex> timer_lock(m_timer_mutex);
        m_timer.reset();  // stops and joins a waiting refresh
    }
    m_core->user_requester->cancel();
    m_static_requester->cancel();  // waits for a running fetch, whose reply is then dropped
}

void Integration_Service::init(IIntegration_Service_Func_Ptr* callbacks, const std::string& cached_list,
                               uint64_t valid_until)
{
    // Set before any request, since the reply reports through it.
    m_core->callbacks = callbacks;
    integration_pb::StaticIntegrationInformationList parsed;
    const int64_t now = now_seconds();
    // The cached list is used up to and including its last second: with valid_until 1000 it is
    // taken at 1000 and refused at 1001. A missing or unreadable list or a negative clock also
    // leads to a fetch.
    if (cached_list.empty() || !parsed.ParseFromString(cached_list) || now < 0 ||
        valid_until < static_cast<uint64_t>(now)) {
        request_static_integration_information();
        return;
    }
    {
        Exclusive exclusive(m_core->lock);
        m_core->static_list = std::move(parsed);
    }
    m_core->valid_until = valid_until;
    {
        std::lock_guard<std::mutex> timer_lock(m_timer_mutex);
        if (m_timer)
            m_timer->start(valid_until);
    }
    if (callbacks != nullptr)
        callbacks->on_static_integration_information(cached_list, valid_until);
}

bool Integration_Service::request_static_integration_information()
{
    const int64_t now = now_seconds();
    // With valid_until 1000 a call at 999 returns false and one at 1000 sends. A negative clock
    // cannot be compared, so the fetch goes ahead.
    if (m_core->closing || (now >= 0 && static_cast<uint64_t>(now) < m_core->valid_until.load()))
        return false;
    const sync::UUID sent_id = m_core->current_id();
    m_static_requester->request([this, sent_id](std::string&& body, uint64_t valid_until) {
        if (m_core->closing || !(m_core->current_id() == sent_id))
            return;
        on_static_list(std::move(body), valid_until);
    });
    return true;
}

void Integration_Service::on_static_list(std::string&& body, uint64_t valid_until)
{
    IIntegration_Service_Func_Ptr* callbacks = m_core->reporter();
    integration_pb::StaticIntegrationInformationList parsed;
    // A failed fetch leaves the previous list and its validity in place; only the report is empty,
    // with 0.
    if (body.empty() || !parsed.ParseFromString(body)) {
        log_info(body.empty() ? "failed to load static integration list" : "failed to parse static integration list");
        if (callbacks != nullptr)
            callbacks->on_static_integration_information(std::string(), 0);
        return;
    }
    {
        Exclusive exclusive(m_core->lock);
        // Swapping keeps the lock short: the old list ends up in `parsed` and is freed when the
        // function returns.
        m_core->static_list.Swap(&parsed);
    }
    m_core->valid_until = valid_until;
    const int64_t now = now_seconds();
    // No refresh is planned for a validity that is 0 or already past, which would otherwise fetch
    // again at once and could loop.
    if (m_core->auto_refresh && now >= 0 && valid_until > static_cast<uint64_t>(now)) {
        std::lock_guard<std::mutex> timer_lock(m_timer_mutex);
        // Null once the destructor has dropped the timer under this same mutex.
        if (m_timer) {
            // A run still waiting for an older deadline ends at once instead of holding up this reply.
            m_timer->stop();
            m_timer->restart_after_current(valid_until);
        }
    }
    if (callbacks != nullptr)
        callbacks->on_static_integration_information(body, valid_until);
}

// Reports after the fetch has been stored, reading the data back from the Core. When nothing is
// held, the report is an empty text, so the receiver also learns of a failed fetch.
void Integration_Service::request_user_integration_information()
{
    do_request_user_integration_information([weak = std::weak_ptr<Core>(m_core)] {
        auto core = weak.lock();
        if (!core)
            return;
        const auto data = core->describe_user_information(
            [](const integration_pb::IntegrationUserData& held) { return held.SerializeAsString(); });
        if (IIntegration_Service_Func_Ptr* callbacks = core->reporter())
            callbacks->on_user_integration_information(data.value_or(std::string()));
    });
}

void Integration_Service::do_request_user_integration_information(std::function<void()>&& done)
{
    Core::do_request_user_information(m_core, std::move(done));
}

void Integration_Service::get_serialized_client_integrations(std::function<void(const std::string&)> callback)
{
    Core::serialized_client_integrations(m_core, std::move(callback));
}

void Integration_Service::request_user_subscription_info(const std::string& request, Subscription_Answer answer)
{
    Core::subscription_info(m_core, request, std::move(answer));
}

// The payload travels inside the handler and comes back with the result, so the receiver can tell
// which request it belongs to. After a false return no report follows.
bool Integration_Service::bind_integration(const std::string& request_bind, Payload_Ptr payload)
{
    return m_core->action_requester->bind_integration(
        request_bind,
        [weak = std::weak_ptr<Core>(m_core), payload = std::move(payload)](integration_pb::IntegrationError error) {
            if (auto core = weak.lock(); core && core->reporter() != nullptr)
                core->reporter()->on_bind_integration(error, payload);
        });
}

bool Integration_Service::unbind_integration(const std::string& request_unbind)
{
    return m_core->action_requester->unbind_integration(
        request_unbind, [weak = std::weak_ptr<Core>(m_core)](integration_pb::IntegrationError error) {
            if (auto core = weak.lock(); core && core->reporter() != nullptr)
                core->reporter()->on_unbind_integration(error);
        });
}

// Marks the replies still under way as stale, those for the static list included, and forgets the
// user's data. Both happen under one exclusive lock, so no reader sees the new id with the old
// data.
void Integration_Service::reset_connection_id()
{
    Exclusive exclusive(m_core->lock);
    m_core->connection_id = sync::UUID::random();
    m_core->user_information.reset();
}

// The connection id stays, so a reply already under way is still accepted and fills the
// information again; reset_connection_id is the call that shuts such replies out.
void Integration_Service::clear_user_integration_information()
{
    Exclusive exclusive(m_core->lock);
    m_core->user_information.reset();
}

}  // namespace com::velmora::integration
