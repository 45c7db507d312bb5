// The process-wide meeting point between the voice library and the account side's integration service, which
// is built later in the program: the service registers its callbacks object here, and server connections ask
// it for the user's integration subscription info and serialized integration types through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

namespace com::velmora::interfaces {

// What the integration service offers the voice library. Both answers come later, on the service's own
// thread; an implementation must not register a new callbacks object from inside these calls.
class IHideous_Callbacks_Integration {
public:
    // (subscription info text, seconds after which to ask again; 0: do not ask again).
    using Subscription_Reply = std::function<void(const std::string& info, uint32_t retrySeconds)>;
    // The serialized integration types.
    using Types_Reply = std::function<void(const std::string& types)>;

    virtual ~IHideous_Callbacks_Integration() = default;
    virtual void request_user_subscription_info(const std::string& requestData, Subscription_Reply reply) = 0;
    virtual void get_serialized_user_integration_types(Types_Reply reply) = 0;
};

class Hideous_Callbacks {
public:
    Hideous_Callbacks() = default;
    Hideous_Callbacks(const Hideous_Callbacks&) = delete;
    Hideous_Callbacks& operator=(const Hideous_Callbacks&) = delete;

    // Takes `callbacks` over and replaces the registered object, which is destroyed (waiting for forwarding
    // calls that are using it). Null empties the slot.
    void set_integration_callbacks(std::unique_ptr<IHideous_Callbacks_Integration> callbacks);

    // Passes the text and the reply to the registered callbacks and returns true; false when none are
    // registered, and the reply is then never called.
    bool request_user_subscription_info(const std::string& requestData,
                                        IHideous_Callbacks_Integration::Subscription_Reply reply);
    // Hands the reply to the registered callbacks; drops it uncalled when none are registered.
    void get_serialized_user_integration_types(IHideous_Callbacks_Integration::Types_Reply reply);

private:
    std::shared_mutex m_lock;
    std::unique_ptr<IHideous_Callbacks_Integration> m_integration;
};

// The process's one registry, made on first use (also when first uses race) and kept until exit.
Hideous_Callbacks& account_callbacks_instance();

}  // namespace com::velmora::interfaces
