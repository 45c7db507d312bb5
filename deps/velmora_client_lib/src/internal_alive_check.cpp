/*
 * Lets work on other threads learn whether its owner still exists, and holds up the owner's
 * teardown while such work runs. A claim holds the token's lock shared and retire takes it
 * exclusively, so retire blocks until running claims end.
 */
#include "velmora_client_lib/src/internal_alive_check.h"

#include <algorithm>
#include <limits>

namespace com::velmora {

Internal_Alive_Check::~Internal_Alive_Check()
{
    retire();
}

void Internal_Alive_Check::retire()
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        // Flag and swap share one lock, so a concurrent add either lands in the swapped list or
        // sees m_retired. A second retire finds the list empty.
        std::lock_guard lock(m_aliveMutex);
        m_retired = true;
        entries.swap(m_entries);
    }
    // Outside m_aliveMutex: a claimed work may give its token back (remove) before it lets the claim go.
    for (const auto& entry : entries) {
        std::unique_lock use(entry->use);
        entry->gone.store(true);
    }
}

std::shared_ptr<Internal_Alive_Check::Entry> Internal_Alive_Check::add()
{
    auto entry = std::make_shared<Entry>();
    std::lock_guard lock(m_aliveMutex);
    entry->id = m_nextId;
    m_nextId = m_nextId == std::numeric_limits<uint64_t>::max() ? 0 : m_nextId + 1;
    if (m_retired) {
        entry->gone.store(true);
    } else {
        m_entries.push_back(entry);
    }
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

Internal_Alive_Check::Held_Token::~Held_Token()
{
    if (m_used.load()) return;
    // Dropped without running: the owner, if it still lives, forgets the token.
    const auto use = claim(m_entry);
    // While the claim is held retire cannot finish, so m_owner is still valid here.
    if (use.owns_lock()) m_owner.remove(m_entry);
}

std::shared_lock<std::shared_mutex> Internal_Alive_Check::claim(const std::shared_ptr<Entry>& entry)
{
    if (!entry) return {};
    // Lock first, then test: with the test first, retire could finish in between and the claim
    // would succeed on a departed owner.
    std::shared_lock use(entry->use);
    if (entry->gone.load()) return {};
    return use;
}

}  // namespace com::velmora
