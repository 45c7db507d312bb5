#include "velmora_client_lib/src/internal_alive_check.h"

#include <algorithm>
#include <limits>

namespace com::velmora {

Internal_Alive_Check::~Internal_Alive_Check() { flagAll(); }

void Internal_Alive_Check::flagAll()
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_aliveMutex);
        entries.swap(m_entries);
    }
    for (const auto& entry : entries) entry->gone.store(true);
}

std::shared_ptr<Internal_Alive_Check::Entry> Internal_Alive_Check::add()
{
    auto entry = std::make_shared<Entry>();
    std::lock_guard lock(m_aliveMutex);
    entry->id = m_nextId;
    m_nextId = m_nextId == std::numeric_limits<uint64_t>::max() ? 0 : m_nextId + 1;
    m_entries.push_back(entry);
    return entry;
}

void Internal_Alive_Check::remove(const std::shared_ptr<Entry>& entry)
{
    std::lock_guard lock(m_aliveMutex);
    const auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    if (it != m_entries.end()) m_entries.erase(it);
}

size_t Internal_Alive_Check::outstanding() const
{
    std::lock_guard lock(m_aliveMutex);
    return m_entries.size();
}

}  // namespace com::velmora
