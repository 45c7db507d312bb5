// The account's push subscription as the account manager drives it. The receiver lives in the cloud services
// library, which sits above this one, so the manager gets it through a maker that library fills in: the maker
// receives the five reactions to the notices and hands back the connection it installed them in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace com::velmora::account {

class Push_Connection {
public:
    virtual ~Push_Connection() = default;
    // Subscribes with `token` unless a subscription exists.
    virtual void start(const std::string& token) = 0;
    // Subscribes with `token` in place of any subscription.
    virtual void restart(const std::string& token) = 0;
    // Ends and drops the subscription.
    virtual void stop() = 0;
    // A notice that reached the client by another channel, as Base64 text.
    virtual void handle_encoded_push_message(const std::string& text) = 0;
};

// What the manager does on each kind of notice and on a stream that connects again; they run on the push
// receiver's thread. The bool is the notice's relogin flag.
struct Push_Handlers {
    std::function<void(bool)> sync_data_changed;
    std::function<void(bool)> session_expired;
    std::function<void(bool)> contact_homebase_changed;
    // The identity ids of the accounts whose chat avatar changed, in the notice's order.
    std::function<void(std::vector<std::string>&&)> vlchat_avatar_changed;
    // The hash of the used auth token's id.
    std::function<void(const std::string&)> auth_token_used;
    // The subscription's stream connected, first or again after it was lost (notices sent before are missed).
    std::function<void()> reconnected;
};

// Runs once, in the manager's constructor; an empty maker: the manager has no push connection.
using Push_Connection_Maker = std::function<std::unique_ptr<Push_Connection>(Push_Handlers&&)>;

}  // namespace com::velmora::account
