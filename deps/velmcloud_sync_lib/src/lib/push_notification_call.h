// One push message turned into an action: the PushNotification is decoded and its payload's type picks one of
// five handlers the account manager fills in (sync data changed, session expired, contact home base changed,
// chat avatars changed, auth token used). Messages that do not decode or route are logged and dropped.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace com::velmora::push {

class Push_Notification_Call_Base {
public:
    // Decodes and routes one serialised PushNotification; the handler runs on the calling thread.
    virtual void process_push_notification(const std::string& message) = 0;
    virtual ~Push_Notification_Call_Base() = default;

    // Filled before the call is installed; an empty one is skipped. The bool is the notice's relogin flag.
    std::function<void(bool)> m_on_sync_data_changed;
    std::function<void(bool)> m_on_session_expired;
    std::function<void(bool)> m_on_contact_homebase_changed;
    // The identity ids of the accounts whose chat avatar changed, in the notice's order.
    std::function<void(std::vector<std::string>&&)> m_on_vlchat_avatar_changed;
    // The hash of the used auth token's id.
    std::function<void(const std::string&)> m_on_auth_token_used;
};

class Push_Notification_Call final : public Push_Notification_Call_Base {
public:
    // A payload is of a type when its type URL ends in "/" and the type's full name, whatever stands before;
    // a handler's exception is not caught here.
    void process_push_notification(const std::string& message) override;
};

}  // namespace com::velmora::push
