// Channel_Map: the tree's channels by id, in one flat table with open addressing. A lookup lands on its
// slot directly instead of following a bucket to a list node, which is what a client move mostly waits for.
// Id 0 (the root) is never stored: it marks a free slot.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "velmora_common_lib/src/chanclients/object_ptr.h"

namespace com::velmora {

class Channel_Map {
public:
    using Holder = std::shared_ptr<Sync_Value_Unique<Channel>>;

    // The holder stored under `id`; null when there is none.
    const Holder* find(ChannelID id) const { return findEntry(id).holder; }
    // The holder stored under `id` and the channel it holds; both null when there is none. The slot keeps the
    // channel beside its holder, so that a lookup reaches the channel without waiting for the holder's memory.
    struct Entry {
        const Holder* holder = nullptr;
        Channel* channel = nullptr;
    };
    Entry findEntry(ChannelID id) const {
        if (m_Count == 0 || id == 0) return {};
        for (size_t i = slotOf(id);; i = (i + 1) & m_Mask) {
            const Slot& slot = m_Slots[i];
            if (slot.id == id) return {&slot.holder, slot.channel};
            if (slot.id == 0) return {};
        }
    }
    bool contains(ChannelID id) const { return find(id) != nullptr; }
    // Asks the processor for the slot where a search for `id` starts.
    void prefetch(ChannelID id) const {
        if (!m_Slots.empty()) __builtin_prefetch(&m_Slots[slotOf(id)]);
    }
    size_t size() const { return m_Count; }

    // Stores `holder` under `id` (not 0, not stored yet).
    void insert(ChannelID id, Holder holder) {
        // At most three quarters full, so that a search meets a free slot soon.
        if ((m_Count + 1) * 4 > m_Slots.size() * 3) grow();
        size_t i = slotOf(id);
        while (m_Slots[i].id != 0) i = (i + 1) & m_Mask;
        Channel* channel = holder != nullptr ? holder->get() : nullptr;
        m_Slots[i] = Slot{id, std::move(holder), channel};
        ++m_Count;
    }

    // Removes the entry of `id`; false when there is none. The entries after it in its run move back, so
    // that every search still reaches its entry without passing a free slot.
    bool erase(ChannelID id) {
        if (m_Count == 0 || id == 0) return false;
        size_t i = slotOf(id);
        while (m_Slots[i].id != id) {
            if (m_Slots[i].id == 0) return false;
            i = (i + 1) & m_Mask;
        }
        m_Slots[i] = Slot{};
        --m_Count;
        for (size_t j = (i + 1) & m_Mask; m_Slots[j].id != 0; j = (j + 1) & m_Mask) {
            const size_t home = slotOf(m_Slots[j].id);
            // The entry at j may fill the gap at i when its home is not in the cyclic range (i, j].
            if (((j - home) & m_Mask) >= ((j - i) & m_Mask)) {
                m_Slots[i] = std::move(m_Slots[j]);
                m_Slots[j] = Slot{};
                i = j;
            }
        }
        return true;
    }

    // Calls `visit(id, holder)` for every entry, in table order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const Slot& slot : m_Slots) {
            if (slot.id != 0) visit(slot.id, slot.holder);
        }
    }

private:
    struct Slot {
        ChannelID id = 0;
        Holder holder;
        Channel* channel = nullptr;  // what `holder` holds
    };

    size_t slotOf(ChannelID id) const {
        // Fibonacci hashing: the top bits of the product spread sequential ids over the table.
        return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> m_Shift);
    }

    void grow() {
        std::vector<Slot> old = std::move(m_Slots);
        const size_t capacity = old.empty() ? 16 : old.size() * 2;
        m_Slots = std::vector<Slot>(capacity);
        m_Mask = capacity - 1;
        m_Shift = 64 - std::countr_zero(capacity);
        m_Count = 0;
        for (Slot& slot : old) {
            if (slot.id != 0) insert(slot.id, std::move(slot.holder));
        }
    }

    std::vector<Slot> m_Slots;
    size_t m_Mask = 0;
    int m_Shift = 64;
    size_t m_Count = 0;
};

}  // namespace com::velmora
