/*
 * Keeps callbacks waiting under a return code until complete() takes the whole entry out of the
 * map and runs them in the order they were added. One lock guards the map: lookups share it,
 * changes hold it alone.
 */
#include "velmora_client_lib/src/return_code_manager.h"

#include <mutex>

namespace com::velmora::clientlib {

void Json_Return_Code_Manager::add(const std::string& returnCode, Callback callback)
{
    std::unique_lock lock(m_lock);
    m_waiting[returnCode].push_back(std::move(callback));
}

bool Json_Return_Code_Manager::isPending(const std::string& returnCode) const
{
    std::shared_lock lock(m_lock);
    return m_waiting.count(returnCode) != 0;
}

bool Json_Return_Code_Manager::complete(const std::string& returnCode, unsigned int error, const std::string& message,
                                        const nlohmann::json& extra)
{
    std::vector<Callback> callbacks;
    {
        std::unique_lock lock(m_lock);
        const auto it = m_waiting.find(returnCode);
        if (it == m_waiting.end()) return false;
        callbacks = std::move(it->second);
        m_waiting.erase(it);
    }
    // The lock is already released here, so a callback may call add() or complete() on this object
    // without deadlocking.
    for (auto& callback : callbacks) {
        if (callback) callback(error, message, extra);
    }
    return true;
}

size_t Json_Return_Code_Manager::pendingCount() const
{
    std::shared_lock lock(m_lock);
    return m_waiting.size();
}

}  // namespace com::velmora::clientlib
