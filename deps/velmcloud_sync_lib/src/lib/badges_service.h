// The user-interface side's badges: the global badge list (a static HTTPS resource kept with the validity its
// "cache-control" header gives, and fetched again when that ends), the user's own badges as a signed list, and
// the redemption of badge codes through the account service. Every result reaches IBadges_Func_Ptr on the
// account manager's I/O thread, never under the service's lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_client_lib/src/lib/payload.h"

namespace com::velmora::cloud {

// The host of the global badge list when init names no URL ("https://" + host + "/list").
constexpr const char* kDefaultBadgeContentHost = "content.velmora.com";

// Implemented by the user-interface side; every call runs on the account manager's I/O thread.
class IBadges_Func_Ptr {
public:
    // `code` 0: `list` (a serialised BadgeList) was fetched or is the cached one, valid until `valid_until`
    // (wall-clock seconds); 1 the fetch failed (not 200, or no "cache-control" value); 2 the reply was empty.
    // The list is empty and valid_until 0 unless the code is 0.
    virtual void on_global_badge_list(unsigned code, const std::string& list, uint64_t valid_until) = 0;
    // `code` is always 0; `list` a serialised UserBadgesSignedList.
    virtual void on_user_badges(unsigned code, const std::string& list) = 0;
    // `code` a Badges_Request_Error value; `badge_uuid` the reply's; `payload` the caller's, untouched.
    virtual void on_redeem_badge_code(unsigned code, const std::string& badge_uuid,
                                      std::shared_ptr<common::Payload> payload) = 0;
    virtual ~IBadges_Func_Ptr() = default;
};

class IBadges_Service {
public:
    // Takes the callback interface (not owned) and the list the user-interface side cached: while it is valid
    // it is delivered at once (and, with auto refresh, fetched again at its end); otherwise it is fetched now.
    // An empty `list_url` means the default one.
    virtual void init(IBadges_Func_Ptr* callbacks, const std::string& cached_list, uint64_t valid_until,
                      const std::string& list_url) = 0;
    // True when getSignedBadges was sent (false without callbacks or a session).
    virtual bool request_user_badges() = 0;
    // True when redeemBadgeCode was sent (false without callbacks or a session, or for an empty code).
    virtual bool redeem_badge_code(const std::string& code, std::shared_ptr<common::Payload> payload) = 0;
    // True when the list had expired and a fetch was started; false at once while one is outstanding.
    virtual bool refresh_global_badge_list() = 0;
    virtual ~IBadges_Service() = default;
};

struct Badges_Options {
    std::string content_host = kDefaultBadgeContentHost;
    // Asks the account manager to refresh its session, so that a redeemed badge reaches the account data; run
    // after the service's lock is released. Empty: nothing.
    std::function<void()> refresh_session;
};

class Badges_Service final : public IBadges_Service {
public:
    // `account` (not owned) gives the session; `io` (not owned) receives every result; `cloud` sends the RPCs
    // and lends its HTTP client for the list. `auto_refresh`: a fetched list arms a refresh at its end.
    Badges_Service(account::IAccount_Interface* account, boost::asio::io_context& io,
                   std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud, bool auto_refresh,
                   Badges_Options options = {});
    // Stops and joins the refresh timer; replies and results still on their way are dropped.
    ~Badges_Service() override;
    Badges_Service(const Badges_Service&) = delete;
    Badges_Service& operator=(const Badges_Service&) = delete;

    void init(IBadges_Func_Ptr* callbacks, const std::string& cached_list, uint64_t valid_until,
              const std::string& list_url) override;
    bool request_user_badges() override;
    bool redeem_badge_code(const std::string& code, std::shared_ptr<common::Payload> payload) override;
    bool refresh_global_badge_list() override;

    // Starts the fetch of the global list (nothing is delivered when the transfer itself fails).
    void request_global_badge_list();
    // Draws a new connection id: user badges of earlier requests are dropped, their redemptions report 1. The
    // account manager calls it at logout.
    void reset_connection_id();

    class Core;

private:
    std::shared_ptr<Core> m_core;
};

}  // namespace com::velmora::cloud
