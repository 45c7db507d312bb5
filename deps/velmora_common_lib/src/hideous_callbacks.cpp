#include "velmora_common_lib/src/hideous_callbacks.h"

#include <mutex>

namespace com::velmora::interfaces {

void Hideous_Callbacks::set_integration_callbacks(std::unique_ptr<IHideous_Callbacks_Integration> callbacks)
{
    std::unique_lock lock(m_lock);
    m_integration.swap(callbacks);
    // The old object goes while the lock is held, so no forwarding call can still be inside it.
    callbacks.reset();
}

bool Hideous_Callbacks::request_user_subscription_info(const std::string& requestData,
                                                       IHideous_Callbacks_Integration::Subscription_Reply reply)
{
    std::shared_lock lock(m_lock);
    if (!m_integration) return false;
    m_integration->request_user_subscription_info(requestData, std::move(reply));
    return true;
}

void Hideous_Callbacks::get_serialized_user_integration_types(IHideous_Callbacks_Integration::Types_Reply reply)
{
    std::shared_lock lock(m_lock);
    if (m_integration) m_integration->get_serialized_user_integration_types(std::move(reply));
}

Hideous_Callbacks& account_callbacks_instance()
{
    static Hideous_Callbacks registry;
    return registry;
}

}  // namespace com::velmora::interfaces
