// A subscription to the push service: it keeps a stream open, hands every pushed payload to its owner, reports
// connection changes and a rejected token, and passes its own progress texts to a log handler.
#pragma once

#include <functional>
#include <string>

namespace com::velmora::push {

class Push_Client {
public:
    using Message_Handler = std::function<void(const std::string& payload)>;
    using Connection_Handler = std::function<void()>;
    using Token_Rejected_Handler = std::function<void()>;
    using Log_Handler = std::function<void(const std::string& text)>;

    virtual ~Push_Client() = default;
    virtual bool is_connected() const = 0;
    // Starts (or resumes) the subscription; does nothing while it runs.
    virtual void start() = 0;
    // Ends the subscription; the connection handler is not called by it.
    virtual void stop() = 0;
    // Each replaces the earlier handler; handlers run on the library's threads and may call is_connected.
    virtual void set_message_handler(Message_Handler handler) = 0;
    // Called when is_connected changes.
    virtual void set_connection_handler(Connection_Handler handler) = 0;
    // Called once when the service rejects the token; the subscription has then ended.
    virtual void set_token_rejected_handler(Token_Rejected_Handler handler) = 0;
    virtual void set_log_handler(Log_Handler handler) = 0;
};

}  // namespace com::velmora::push
