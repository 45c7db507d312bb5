// The request and reply scheme that every chat request shares: session read, request, connection-id check,
// status, return code, one session renewal with a repeat, and the result to the callback. Internal to the chat
// service's source files.
#pragma once

#include <google/protobuf/util/json_util.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::cloud {

namespace chat_pb = myvelmora::proto::vlchat;

inline void chat_log(const std::string& text) { logging::logMessage(text, logging::LogLevel_WARNING, "", 0); }

// Where a request's log lines come from: the common texts, the token's and the group sessions' own.
enum class Chat_Lines { common, token, group };

inline const chat_pb::ErrorHandling* error_of(const chat_pb::ErrorHandling& reply) { return &reply; }
inline const chat_pb::ErrorHandling* error_of(const chat_pb::VlchatIdentifierList& reply)
{
    return reply.has_error_handling() ? &reply.error_handling() : nullptr;
}
inline const chat_pb::ErrorHandling* error_of(const chat_pb::ContactList& reply)
{
    return reply.has_error_handling() ? &reply.error_handling() : nullptr;
}
inline const chat_pb::ErrorHandling* error_of(const chat_pb::SignedAllowedIdentifier& reply)
{
    return reply.has_error() ? &reply.error() : nullptr;
}
inline const chat_pb::ErrorHandling* error_of(const chat_pb::GroupSessionResponse& reply)
{
    return reply.has_error() ? &reply.error() : nullptr;
}

inline void set_session(chat_pb::AuthenticatedUser& request, const std::string& session)
{
    request.set_session(session);
}
template <class Request>
void set_session(Request& request, const std::string& session)
{
    request.mutable_user()->set_session(session);
}

// The reply as JSON with the default printer options; nullopt (with the printer's text) when it fails.
inline std::optional<std::string> to_json(const google::protobuf::Message& message, std::string& error)
{
    std::string text;
    const auto status = google::protobuf::util::MessageToJsonString(message, &text);
    if (!status.ok()) {
        error = status.ToString();
        return std::nullopt;
    }
    return text;
}

// One chat request, as the operation describes it.
template <class Request, class Reply, class Result>
struct Chat_Call {
    using Send = void (myvelmora::sync::ICloud_Sync::*)(std::shared_ptr<Request>, std::shared_ptr<Reply>,
                                                        myvelmora::sync::Cloud_Callback&&);
    std::string name;  // the words of the log lines ("move home")
    Send send = nullptr;
    Chat_Lines lines = Chat_Lines::common;
    Result failure{};
    std::function<void(Result)> done;
    // Fills the operation's own fields; a returned text is logged and the call fails unsent.
    std::function<std::optional<std::string>(Request&)> build;
    // The result of a reply with code 1.
    std::function<Result(const Reply&)> success;
    // When set, a reply of an earlier connection still completes with this value.
    std::optional<Result> on_drop;
    // Repeats the operation after a session renewal; empty: code 5 is a failure like any other.
    std::function<void()> repeat;
};

// A call's repeat after a session renewal that answers `fail` instead when it is destroyed without having run.
class Repeat_Or_Fail {
public:
    Repeat_Or_Fail(std::function<void()> repeat, std::function<void()> fail)
        : m_repeat(std::move(repeat)), m_fail(std::move(fail))
    {
    }
    ~Repeat_Or_Fail()
    {
        if (m_fail)
            m_fail();
    }
    Repeat_Or_Fail(const Repeat_Or_Fail&) = delete;
    Repeat_Or_Fail& operator=(const Repeat_Or_Fail&) = delete;

    void run()
    {
        m_fail = nullptr;
        if (auto repeat = std::move(m_repeat))
            repeat();
    }

private:
    std::function<void()> m_repeat;
    std::function<void()> m_fail;
};

struct VLChat_Service::Core {
    Core(IChat_Account* account_, std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud_)
        : account(account_), cloud(std::move(cloud_))
    {
    }

    sync::UUID current_id()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connection_id;
    }

    template <class Request, class Reply, class Result>
    static void run(const std::shared_ptr<Core>& self, Chat_Call<Request, Reply, Result> call);

    // The operations, `retried` after one session renewal.
    void move_home(const std::string& matrix_id, std::function<void(int)> done, bool retried);
    void identifier(const char* name, decltype(Chat_Call<chat_pb::IdentifierRequest, chat_pb::VlchatIdentifierList,
                                                         std::string>::send) send,
                    const std::string& mapping, std::function<void(const std::string&)> done, bool retried);
    void identifier_list(bool active, std::function<void(const std::string&)> done, bool retried);
    void identifier_token(std::function<void(const std::string&)> done, bool retried);
    void contact_list(std::function<void(const std::string&)> done, bool retried);
    void contact(bool remove, const std::string& contact, std::function<void(int)> done, bool retried);
    void get_group_sessions(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done, bool retried);
    void upload_group_sessions(const Group_Sessions& sessions, std::function<void(bool)> done, bool retried);
    void clear_group_sessions(const Group_Sessions* rooms);

    std::weak_ptr<Core> weak_self;
    std::mutex mutex;  // guards connection_id and homebase_changed
    sync::UUID connection_id = sync::UUID::random();
    std::function<void()> homebase_changed;
    IChat_Account* const account;
    const std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud;
};

template <class Request, class Reply, class Result>
void VLChat_Service::Core::run(const std::shared_ptr<Core>& self, Chat_Call<Request, Reply, Result> call)
{
    std::string session;
    if (const auto read = self->account->account_data().session(session); read != account::Account_Error::no_error) {
        if (call.lines == Chat_Lines::group)
            chat_log("tried to upload group session without valid session");
        else
            chat_log("failed to " + call.name + " - no session: " + account_error_name(static_cast<uint32_t>(read)));
        call.done(call.failure);
        return;
    }
    auto request = std::make_shared<Request>();
    set_session(*request, session);
    if (call.build) {
        if (auto refused = call.build(*request)) {
            chat_log(*refused);
            call.done(call.failure);
            return;
        }
    }
    auto reply = std::make_shared<Reply>();
    const sync::UUID sent_id = self->current_id();
    const auto send = call.send;
    auto handler = [self, reply, sent_id, call = std::move(call)](unsigned status, const std::string& text) mutable {
        if (!(self->current_id() == sent_id)) {
            if (call.lines != Chat_Lines::token)
                chat_log("received http response for other connection - drop");
            if (call.on_drop)
                call.done(*call.on_drop);
            return;
        }
        if (status != 0) {
            std::ostringstream line;
            if (call.lines == Chat_Lines::common)
                line << "failed to " << call.name << " - connection error: " << status << " - " << text;
            else if (call.lines == Chat_Lines::token)
                line << "failed to get allowed identifier token - " << text;
            else
                line << "failed to " << call.name;
            chat_log(line.str());
            call.done(call.failure);
            return;
        }
        const chat_pb::ErrorHandling* error = error_of(*reply);
        const int code = error ? error->return_code() : chat_pb::CHATREQUESTRETURNCODE_ERROR_UNKNOWN;
        if (code == chat_pb::CHATREQUESTRETURNCODE_SUCCESS) {
            call.done(call.success(*reply));
            return;
        }
        if (code == chat_pb::CHATREQUESTRETURNCODE_SESSION_EXPIRED && call.repeat) {
            // The renewal runs the repeat once it signed in; should it never (the sign-in failed, was blocked or
            // could not start), the repeat's end answers the call's failure value, so the caller always hears.
            auto repeat = std::make_shared<Repeat_Or_Fail>(std::move(call.repeat),
                                                           [done = call.done, failure = call.failure] {
                                                               done(failure);
                                                           });
            self->account->renew_session([repeat] { repeat->run(); });
            return;
        }
        const std::string message = error ? error->message() : std::string();
        if (call.lines == Chat_Lines::common)
            chat_log("failed to " + call.name + " - error handling triggered: " + message);
        else if (call.lines == Chat_Lines::token)
            chat_log("failed to get allowed identifier token - " + message);
        else
            chat_log("failed to " + call.name + ": " + message);
        call.done(call.failure);
    };
    ((*self->cloud).*send)(std::move(request), std::move(reply), std::move(handler));
}

}  // namespace com::velmora::cloud
