/*
 * Decodes one serialised push message and routes it by the type of the message packed inside. A
 * generic notice is routed a second time by its own type number, while other payloads go straight
 * to their handler. A message that cannot be used ends in an early return with its own log line,
 * so the closing success line is reached only after a branch that dispatched.
 */
#include "velmcloud_sync_lib/src/lib/push_notification_call.h"

#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::push {

namespace pb = myvelmora::proto::push;

namespace {

void log(const std::string& text, int32_t level)
{
    logging::logMessage("process push notification: " + text, level, "", 0);
}

// Whether `payload` is of type `Message`: its type URL ends in "/" and the full name.
template <typename Message>
bool is_of(const google::protobuf::Any& payload)
{
    // The leading "/" makes the whole name count: for a type "a.B", "x/a.B" matches but "x/c.a.B"
    // does not.
    const std::string suffix = "/" + Message::descriptor()->full_name();
    const std::string& url = payload.type_url();
    // The size test must come first: for a shorter URL the unsigned subtraction would wrap and
    // compare would throw std::out_of_range.
    return url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether `payload` is a `Message` that unpacks into `out`.
template <typename Message>
bool holds(const google::protobuf::Any& payload, Message& out)
{
    // The type is tested before parsing because protobuf bytes do not name their type, and bytes
    // of another message may parse as well.
    return is_of<Message>(payload) && out.ParseFromString(payload.value());
}

template <typename Handler, typename... Args>
void call(const Handler& handler, Args&&... args)
{
    if (handler)
        handler(std::forward<Args>(args)...);
}

}  // namespace

void Push_Notification_Call::process_push_notification(const std::string& message)
{
    log("start processing", logging::LogLevel_DEBUG);
    pb::PushNotification notification;
    if (!notification.ParseFromString(message)) {
        log("received message has invalid format", logging::LogLevel_INFO);
        return;
    }
    const auto& payload = notification.payload();
    pb::SimpleNotification simple;
    pb::ContactAvatarChanged legacy;
    pb::VlChatAvatarChanged avatars;
    pb::AuthTokenUsed token;
    // Tested with is_of rather than holds, so that a generic notice with broken bytes gets its own
    // log line instead of falling through to "payload unknown".
    if (is_of<pb::SimpleNotification>(payload)) {
        if (!simple.ParseFromString(payload.value())) {
            log("generic format invalid", logging::LogLevel_INFO);
            return;
        }
        switch (simple.type()) {
        case pb::SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED: call(m_on_sync_data_changed, simple.relogin_neccessary()); break;
        case pb::SIMPLE_NOTIFICATION_SESSION_EXPIRED: call(m_on_session_expired, simple.relogin_neccessary()); break;
        case pb::SIMPLE_NOTIFICATION_CONTACT_HOMEBASE_CHANGED:
            call(m_on_contact_homebase_changed, simple.relogin_neccessary());
            break;
        default: log("invalid generic type", logging::LogLevel_INFO); return;
        }
    } else if (holds(payload, legacy)) {
        // Recognised only to be dropped under a line of its own; no handler runs.
        log("received legacy avatar contact message", logging::LogLevel_WARNING);
        return;
    } else if (holds(payload, avatars)) {
        // The ids are copied out of the local notification into a vector the handler can take
        // over.
        call(m_on_vlchat_avatar_changed, std::vector<std::string>(avatars.myvlid().begin(), avatars.myvlid().end()));
    } else if (holds(payload, token)) {
        call(m_on_auth_token_used, token.id_hash());
    } else {
        log("payload unknown", logging::LogLevel_INFO);
        return;
    }
    log("successfully handled push notification", logging::LogLevel_DEBUG);
}

}  // namespace com::velmora::push
