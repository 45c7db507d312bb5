// Connection: ordered delivery of command packets, fragment runs, and the cache of undecryptable packets.
#include <iterator>
#include <utility>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/command_compression.h"

namespace com::velmora {

namespace {
// True when `id` lies after `reference` in 16-bit id order.
bool isAhead(uint16_t id, uint16_t reference) { return static_cast<int16_t>(static_cast<uint16_t>(id - reference)) > 0; }
}  // namespace

size_t Connection::heldBytes(const IncomingPacket& packet)
{
    // The buffer, the record and the list entry (its value and tree links), and three allocation headers.
    return packet.capacity() + sizeof(IncomingPacket) + sizeof(Sorted_List::value_type) + 32 + 3 * 16;
}

void Connection::advanceGapFreeEnd(size_t t)
{
    const Sorted_List& list = m_SortedPacketList[t];
    for (auto next = list.find(static_cast<uint16_t>(m_gapFreeEnd[t] + 1)); next != list.end();) {
        m_waitingBytes -= heldBytes(*next->second);
        m_gapFreeEnd[t] = next->first;
        // The id after 0xFFFF is 0, the first of the map.
        const uint16_t wanted = static_cast<uint16_t>(next->first + 1);
        next = wanted == 0 ? list.begin() : std::next(next);
        if (next != list.end() && next->first != wanted) break;
    }
}

bool Connection::insertSortedPacket(std::unique_ptr<IncomingPacket> packet, uint8_t packetType, uint16_t packetId)
{
    const size_t t = typeIndex(packetType);
    std::lock_guard lock(m_packetListMutex);
    if (!isAhead(packetId, m_lastDeliveredID[t])) return false;  // already handed on: `packet` is deleted
    // Unless it is handed on at once, a packet may wait long (for a missing one or the rest of its fragment
    // run, up to the whole arrival window): it keeps only its own bytes, not the receive buffer it came in.
    if (packetId != static_cast<uint16_t>(m_lastDeliveredID[t] + 1) || packet->hasFragmentFlag()) {
        packet->shrinkToSize();
    }
    const auto [entry, inserted] = m_SortedPacketList[t].emplace(packetId, std::move(packet));
    if (!inserted) return false;  // a duplicate is deleted
    // It waits until the gap before it closes, which it may do itself.
    m_waitingBytes += heldBytes(*entry->second);
    advanceGapFreeEnd(t);
    return true;
}

bool Connection::mayKeepPacket(uint8_t packetType, uint16_t packetId)
{
    const size_t t = typeIndex(packetType);
    std::lock_guard lock(m_packetListMutex);
    // Handed on already or in the gap-free part (acknowledging it again costs nothing), or next in line.
    if (!isAhead(packetId, m_gapFreeEnd[t]) || packetId == static_cast<uint16_t>(m_gapFreeEnd[t] + 1)) return true;
    if (m_SortedPacketList[t].count(packetId) != 0) return true;
    return m_waitingBytes < MAX_WAITING_BYTES;
}

size_t Connection::getWaitingBytes()
{
    std::lock_guard lock(m_packetListMutex);
    return m_waitingBytes;
}

void Connection::setLastDeliveredID(uint8_t packetType, uint16_t id)
{
    const size_t t = typeIndex(packetType);
    std::lock_guard lock(m_packetListMutex);
    // The type's packets wait afresh behind the new starting point.
    for (const auto& [waitingId, packet] : m_SortedPacketList[t]) {
        if (isAhead(waitingId, m_gapFreeEnd[t])) m_waitingBytes -= heldBytes(*packet);
    }
    m_lastDeliveredID[t] = id;
    m_gapFreeEnd[t] = id;
    for (const auto& [waitingId, packet] : m_SortedPacketList[t]) {
        if (isAhead(waitingId, id)) m_waitingBytes += heldBytes(*packet);
    }
    advanceGapFreeEnd(t);
}

void Connection::setCommandInProcess(uint8_t packetType)
{
    if (packetType == COMMAND) m_commandInProcess[0] = true;
    else if (packetType == COMMAND_LOW) m_commandInProcess[1] = true;
}

std::unique_ptr<IncomingPacket> Connection::getNextOrderedPacket(uint8_t packetType)
{
    const size_t t = typeIndex(packetType);
    const bool gated = isResendingPacketType(packetType);
    std::atomic<bool>* inProcess = gated ? &m_commandInProcess[packetType - COMMAND] : nullptr;
    if (gated && *inProcess) return nullptr;

    std::lock_guard lock(m_packetListMutex);
    if (gated && *inProcess) return nullptr;
    Sorted_List& list = m_SortedPacketList[t];
    if (list.empty()) return nullptr;

    const uint16_t last = m_lastDeliveredID[t];
    const uint16_t expected = static_cast<uint16_t>(last + 1);
    Sorted_List::iterator candidate = list.begin();
    if (candidate->first <= last) candidate = list.lower_bound(expected);  // the ids have wrapped
    if (candidate == list.end() || candidate->first != expected) return nullptr;

    if (candidate->second->hasFragmentFlag()) return continueFragmentRun(packetType, candidate);

    std::unique_ptr<IncomingPacket> packet = std::move(candidate->second);
    list.erase(candidate);
    m_lastDeliveredID[t] = expected;
    if (packet->isCompressed()) decompressCommandPacket(*packet);
    setCommandInProcess(packetType);
    return packet;
}

std::unique_ptr<IncomingPacket> Connection::continueFragmentRun(uint8_t packetType, Sorted_List::iterator candidate)
{
    Sorted_List& list = m_SortedPacketList[packetType];
    Fragment_Scan& scan = m_fragmentScan[packetType];
    Sorted_List::iterator start = scan.active ? scan.position : candidate;
    scan.active = true;

    // Walk on from the start point while the ids follow each other; the entry after id 0xFFFF is id 0,
    // the first of the map.
    uint16_t next = static_cast<uint16_t>(start->first + 1);
    Sorted_List::iterator e = std::next(start);
    if (next == 0) {
        VL_ASSERT(e == list.end(), "Connection");
        e = list.begin();
    }
    bool complete = false;
    while (e != list.end() && e->first == next) {
        if (e->second->hasFragmentFlag()) {
            complete = true;
            break;
        }
        ++e;
        ++next;
        if (next == 0) {
            VL_ASSERT(e == list.end(), "Connection");
            e = list.begin();
        }
    }
    if (!complete) {
        // Remember how far the run is known to be gap-free, so the next call does not walk it again.
        scan.position = (e == list.end() || e == list.begin()) ? std::prev(list.end()) : std::prev(e);
        return nullptr;
    }

    VL_ASSERT(e->second->hasFragmentFlag(), "Connection");
    scan.active = false;
    m_lastDeliveredID[packetType] = e->first;

    std::vector<Sorted_List::iterator> entries;
    std::list<IncomingPacket*> run;
    for (Sorted_List::iterator i = candidate;; ) {
        entries.push_back(i);
        run.push_back(i->second.get());
        if (i == e) break;
        ++i;
        if (i == list.end()) i = list.begin();
    }
    auto joined = std::make_unique<IncomingPacket>(run);
    for (Sorted_List::iterator i : entries) list.erase(i);

    if (joined->getPacketSize() == 0) return nullptr;  // the command is lost; its ids are consumed
    setCommandInProcess(packetType);
    return joined;
}

void Connection::releaseCommandInProcess(uint8_t packetType)
{
    std::lock_guard lock(m_mutex);
    m_commandInProcess[packetType == COMMAND ? 0 : 1] = false;
}

void Connection::cachePacket(std::unique_ptr<IncomingPacket>& slot)
{
    if (!slot || slot->isCached()) return;
    {
        std::lock_guard lock(m_packetCacheMutex);
        if (m_packetCache.size() < PACKET_CACHE_LIMIT) {
            slot->markCached();
            m_packetCache.push_back(std::move(slot));
            return;
        }
    }
    logging::logMessage("packet dropped because max packet cache size reached", logging::LogLevel_WARNING,
                        "Connection", 0);
}

std::list<std::unique_ptr<IncomingPacket>> Connection::takeCachedPackets()
{
    std::lock_guard lock(m_packetCacheMutex);
    return std::exchange(m_packetCache, {});
}

}  // namespace com::velmora
