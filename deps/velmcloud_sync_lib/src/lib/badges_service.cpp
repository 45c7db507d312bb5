/*
 * Fetches and caches the global badge list over HTTP, and asks for user badges and redeems badge
 * codes by RPC, with the work done in a shared Core behind a thin service class. Replies come in
 * through weak pointers, update the state under m_mutex and post their result to the I/O context,
 * where the callback interface is looked up again just before the call. A fetched list sets the
 * end of its validity, and with auto refresh a timer starts the next fetch then. init has to come
 * first, since it sets the callbacks and the list URL.
 */
#include "velmcloud_sync_lib/src/lib/badges_service.h"

#include <boost/asio/post.hpp>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"
#include "velmcloud_sync_lib/src/lib/cache_control.h"
#include "velmcloud_sync_lib/src/lib/deadline_timer.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::cloud {
namespace {

namespace user_pb = myvelmora::proto::user;
using Payload_Ptr = std::shared_ptr<common::Payload>;

constexpr unsigned code_of(Badges_Request_Error error)
{
    return static_cast<unsigned>(error);
}

// The redemption's failure codes ERROR_SESSION_EXPIRED (109) to ERROR_BADGE_ALREADY_PRESENT (112); any other
// failure is critical.
unsigned redeem_failure_code(int error_code)
{
    switch (error_code) {
    case user_pb::ERROR_SESSION_EXPIRED:
        return code_of(Badges_Request_Error::try_later);
    case user_pb::ERROR_CODE_INVALID:
        return code_of(Badges_Request_Error::invalid_code);
    case user_pb::ERROR_BADGE_ALREADY_PRESENT:
        return code_of(Badges_Request_Error::badge_already_present);
    default:
        return code_of(Badges_Request_Error::critical);
    }
}

// A deadline equal to now has passed: with 1060, the answer is true at 1059 and false at 1060. A
// negative clock reading counts as before, because the cast would turn it into a huge number.
bool is_before(int64_t now, uint64_t deadline)
{
    return now < 0 || static_cast<uint64_t>(now) < deadline;
}

}  // namespace

// The state the replies and posted results reach through weak pointers, so that one that comes after the
// service is gone finds nothing to call. Lock order: the timer's lock before the state's; the refresh timer is
// never stopped or joined while the state's lock is held, since its run takes that lock to start a fetch.
class Badges_Service::Core : public std::enable_shared_from_this<Core> {
public:
    Core(account::IAccount_Interface* account, boost::asio::io_context& io,
         std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud, bool auto_refresh, Badges_Options options)
        : m_account(account), m_io(io), m_cloud(std::move(cloud)), m_auto_refresh(auto_refresh),
          m_options(std::move(options))
    {
    }

    // Ends the timer first, while m_mutex is free, because a run in progress may need that mutex
    // to finish. After that no callback interface is left, so results already posted find null and
    // are dropped.
    void close()
    {
        {
            std::lock_guard<std::mutex> timer_lock(m_timer_mutex);
            m_timer.reset();
            // Keeps a later init from creating a new timer on a Core that was closed.
            m_closed = true;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callbacks = nullptr;
        m_connection_id = sync::UUID::random();
    }

    // Replaces the timer, stores the callbacks and then either delivers the given list or fetches
    // a new one. The list is posted to the I/O context, so the callback does not run inside init.
    void init(IBadges_Func_Ptr* callbacks, const std::string& cached_list, uint64_t valid_until,
              const std::string& list_url)
    {
        bool fetch = false;
        {
            std::lock_guard<std::mutex> timer_lock(m_timer_mutex);
            if (m_closed)
                return;
            m_timer.reset();  // stops and joins the old one
            // A raw `this` is enough because the Core owns the timer and joins it before going
            // away. The run must not take m_timer_mutex, which is held while the timer is joined.
            // `fired` is false when the wait was stopped, and then nothing is fetched.
            m_timer = std::make_unique<Deadline_Timer>([this](bool fired) {
                if (fired)
                    request_global_badge_list();
            });
            std::optional<uint64_t> arm;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_list_url = list_url.empty() ? "https://" + m_options.content_host + "/list" : list_url;
                // Has to be set before post_global_list below, since post discards a result while
                // no interface is set.
                m_callbacks = callbacks;
                if (is_before(now_seconds(), valid_until)) {
                    m_cached_list = cached_list;
                    m_valid_until = valid_until;
                    post_global_list(code_of(Badges_Request_Error::ok), cached_list, valid_until);
                    if (m_auto_refresh)
                        arm = valid_until;
                } else {
                    // An expired list is neither stored nor delivered; the user-interface side
                    // hears nothing until the fetch is answered.
                    fetch = true;
                }
            }
            // Started after m_mutex is released but still under m_timer_mutex, which keeps to the
            // lock order and keeps the timer from being replaced in between.
            if (arm)
                m_timer->start(*arm);
        }
        // Called with both locks released, since request_global_badge_list takes m_mutex itself
        // and a std::mutex cannot be locked twice by one thread.
        if (fetch)
            request_global_badge_list();
    }

    void request_global_badge_list()
    {
        // Set before sending: if it were set afterwards, it could overwrite the 0 of a quick
        // reply, and refresh_global_badge_list would then refuse to fetch.
        m_in_flight = 1;
        std::lock_guard<std::mutex> lock(m_mutex);
        http_v2::Http_Client* http = m_cloud->get_http_client();
        const bool sent =
            http != nullptr &&
            http->get(m_list_url, {}, [weak = weak_from_this()](const http_v2::Http_Reply& reply) {
                if (auto core = weak.lock())
                    core->on_list_reply(reply);
            });
        // No reply will come to clear the flag, so it is cleared here.
        if (!sent)
            m_in_flight = 0;
    }

    // Fetches when no request is out and the stored validity has ended. Before a first list
    // m_valid_until is 0, which counts as expired, so a fetch goes out.
    bool refresh_global_badge_list()
    {
        if (m_in_flight != 0)
            return false;
        {
            // The scope ends before the fetch starts, because request_global_badge_list locks the
            // same mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (is_before(now_seconds(), m_valid_until))
                return false;
        }
        request_global_badge_list();
        return true;
    }

    bool request_user_badges()
    {
        // The session is read before the service's lock is taken: the manager holds its own lock when it
        // resets the service at logout.
        const std::string session = m_account != nullptr ? m_account->get_session() : std::string();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_callbacks == nullptr || m_account == nullptr || session.empty())
            return false;
        auto request = std::make_shared<user_pb::Session>();
        request->set_session(session);
        auto response = std::make_shared<user_pb::UserBadgesSignedResponse>();
        // The id is captured under m_mutex together with the checks above, so it belongs to the
        // connection the request is sent for. The completion holds the Core weakly but co-owns the
        // response it reads.
        m_cloud->get_signed_badges(
            request, response,
            [weak = weak_from_this(), sent_id = m_connection_id, response](unsigned error, const std::string&) {
                auto core = weak.lock();
                if (!core)
                    return;
                std::lock_guard<std::mutex> lock(core->m_mutex);
                if (error != 0 || !(sent_id == core->m_connection_id))
                    return;  // failed, or asked before a logout: nothing is delivered
                // post needs m_mutex, which this completion holds. The list is serialised here, so
                // the posted handler carries its own bytes and does not need the response any
                // more.
                core->post([list = response->list().SerializeAsString()](IBadges_Func_Ptr& callbacks) {
                    callbacks.on_user_badges(code_of(Badges_Request_Error::ok), list);
                });
            });
        // True means sent, not that a result will follow: a failed call or a logout in between
        // leaves the caller without a callback.
        return true;
    }

    // Unlike request_user_badges, a failed call or a changed connection id is reported too, so
    // that the caller gets its payload back with a code.
    bool redeem_badge_code(const std::string& code, Payload_Ptr payload)
    {
        const std::string session = m_account != nullptr ? m_account->get_session() : std::string();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_callbacks == nullptr || m_account == nullptr || code.empty() || session.empty())
            return false;
        auto request = std::make_shared<user_pb::BadgeCode>();
        request->set_code(code);
        request->set_session(session);
        auto response = std::make_shared<user_pb::RedeemBadgeCodeResponse>();
        m_cloud->redeem_badge_code(request, response,
                                   [weak = weak_from_this(), sent_id = m_connection_id, response,
                                    payload = std::move(payload)](unsigned error, const std::string&) {
                                       if (auto core = weak.lock())
                                           core->on_redeem_reply(error, sent_id, *response, payload);
                                   });
        return true;
    }

    void reset_connection_id()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connection_id = sync::UUID::random();
    }

private:
    // Turns the HTTP reply into a new cached list and deadline, or into a failure code. On the
    // failure paths the earlier list and its validity stay as they were.
    void on_list_reply(const http_v2::Http_Reply& reply)
    {
        // Cleared before any return, so that a failed reply also lets refresh_global_badge_list
        // fetch again.
        m_in_flight = 0;
        if (!reply.succeeded())
            return;
        std::optional<uint64_t> arm;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const unsigned failed = code_of(Badges_Request_Error::connection);
            if (reply.status_code() != 200)
                return post_global_list(failed, {}, 0);
            const std::string cache_control = reply.header("cache-control");
            if (cache_control.empty())
                return post_global_list(failed, {}, 0);
            const std::optional<int64_t> max_age = cache_control_max_age(cache_control);
            // A header without a number, such as "no-store", ends here with a log line and no
            // callback, while an absent header is reported as a connection failure above.
            if (!max_age) {
                logging::logMessage("invalid header to parse timestamp", logging::LogLevel_WARNING, "", 0);
                return;
            }
            std::string body = reply.body();
            if (body.empty())
                return post_global_list(code_of(Badges_Request_Error::critical), {}, 0);
            // One clock reading serves both the deadline and the test for arming. At 1000,
            // "max-age=60" gives 1060 and arms the timer. "max-age=0" gives 1000, which is already
            // over: the list is delivered but no timer is armed, or the service would fetch again
            // without a pause.
            const int64_t now = now_seconds();
            m_valid_until = valid_until_after(now, *max_age);
            m_cached_list = std::move(body);
            post_global_list(code_of(Badges_Request_Error::ok), m_cached_list, m_valid_until);
            if (m_auto_refresh && is_before(now, m_valid_until))
                arm = m_valid_until;
        }
        if (!arm)
            return;
        // Taken only after the block above has released m_mutex, because the lock order puts the
        // timer's mutex first. The timer is null once close has run.
        std::lock_guard<std::mutex> timer_lock(m_timer_mutex);
        if (m_timer) {
            // A run still waiting for an older deadline ends at once instead of holding up this reply.
            m_timer->stop();
            m_timer->restart_after_current(*arm);
        }
    }

    void on_redeem_reply(unsigned error, const sync::UUID& sent_id, const user_pb::RedeemBadgeCodeResponse& response,
                         const Payload_Ptr& payload)
    {
        bool refresh = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The connection code stands unless the call succeeded under the id it was sent with;
            // a reply that crosses a logout is therefore reported like a failed call, with an
            // empty badge.
            unsigned code = code_of(Badges_Request_Error::connection);
            std::string badge;
            if (error == 0 && sent_id == m_connection_id) {
                badge = response.badge_uuid();
                // Follows the server's success flag alone: a success without a badge id is
                // reported as critical but still refreshes the session, as the redemption did take
                // place.
                refresh = response.success();
                code = !response.success()          ? redeem_failure_code(response.error_code())
                       : response.badge_uuid().empty() ? code_of(Badges_Request_Error::critical)
                                                       : code_of(Badges_Request_Error::ok);
            }
            post([code, badge = std::move(badge), payload](IBadges_Func_Ptr& callbacks) {
                callbacks.on_redeem_badge_code(code, badge, payload);
            });
        }
        // Outside the lock: the manager takes its own lock for the refresh.
        if (refresh && m_options.refresh_session)
            m_options.refresh_session();
    }

    // The caller must hold m_mutex, as for post. The list is taken by value, so the cached copy
    // stays intact when m_cached_list is passed.
    void post_global_list(unsigned code, std::string list, uint64_t valid_until)
    {
        post([code, list = std::move(list), valid_until](IBadges_Func_Ptr& callbacks) {
            callbacks.on_global_badge_list(code, list, valid_until);
        });
    }

    // With m_mutex held: hands `deliver` to the I/O context, which calls it with the callback interface held
    // when it runs, outside the lock. Nothing is posted while no interface is set.
    template <class Deliver>
    void post(Deliver&& deliver)
    {
        if (m_callbacks == nullptr)
            return;
        // The handler holds the Core weakly, so a queued result does not keep it alive after the
        // service is gone.
        boost::asio::post(m_io, [weak = weak_from_this(), deliver = std::forward<Deliver>(deliver)] {
            auto core = weak.lock();
            if (!core)
                return;
            IBadges_Func_Ptr* callbacks = nullptr;
            {
                // The interface is read when the handler runs, not when it was posted: after a
                // second init the new one gets the result, and after close there is none. The lock
                // is released before the call, so the callback may use the service again.
                std::lock_guard<std::mutex> lock(core->m_mutex);
                callbacks = core->m_callbacks;
            }
            if (callbacks != nullptr)
                deliver(*callbacks);
        });
    }

    // May be null; user badges and redemptions are then refused with false, while the global list
    // still works.
    account::IAccount_Interface* const m_account;
    boost::asio::io_context& m_io;
    const std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud;
    const bool m_auto_refresh;
    const Badges_Options m_options;

    // The outer of the two locks: take it before m_mutex, never while holding m_mutex.
    std::mutex m_timer_mutex;
    std::unique_ptr<Deadline_Timer> m_timer;  // under m_timer_mutex
    bool m_closed = false;                    // under m_timer_mutex

    // Guards the URL, the callbacks, the cached list with its deadline, and the connection id.
    std::mutex m_mutex;
    std::string m_list_url;
    IBadges_Func_Ptr* m_callbacks = nullptr;
    std::string m_cached_list;
    uint64_t m_valid_until = 0;
    sync::UUID m_connection_id;  // zero until the first reset
    // A flag rather than a counter, 1 from just before a list fetch is sent until its reply.
    // Atomic because refresh_global_badge_list and on_list_reply use it without m_mutex.
    std::atomic<int> m_in_flight{0};
};

// The Core must be owned by a shared_ptr, since its weak_from_this would otherwise give an empty
// pointer and replies would be lost.
Badges_Service::Badges_Service(account::IAccount_Interface* account, boost::asio::io_context& io,
                               std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud, bool auto_refresh,
                               Badges_Options options)
    : m_core(std::make_shared<Core>(account, io, std::move(cloud), auto_refresh, std::move(options)))
{
}

Badges_Service::~Badges_Service()
{
    // Releasing m_core alone would not be enough: a reply that has just locked its weak pointer
    // can keep the Core alive a little longer than the service.
    m_core->close();
}

void Badges_Service::init(IBadges_Func_Ptr* callbacks, const std::string& cached_list, uint64_t valid_until,
                          const std::string& list_url)
{
    m_core->init(callbacks, cached_list, valid_until, list_url);
}

bool Badges_Service::request_user_badges()
{
    return m_core->request_user_badges();
}

bool Badges_Service::redeem_badge_code(const std::string& code, std::shared_ptr<common::Payload> payload)
{
    return m_core->redeem_badge_code(code, std::move(payload));
}

bool Badges_Service::refresh_global_badge_list()
{
    return m_core->refresh_global_badge_list();
}

void Badges_Service::request_global_badge_list()
{
    m_core->request_global_badge_list();
}

void Badges_Service::reset_connection_id()
{
    m_core->reset_connection_id();
}

}  // namespace com::velmora::cloud
