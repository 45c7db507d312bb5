// Test tooling for the channel model: a hand-driven clock, property sets built from short descriptions, a
// tree builder and a full snapshot of a tree (to show that a refused operation changed nothing).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace velmora_test {

using namespace com::velmora;

// Time stands still until a test moves it, which makes idle times and recorded timestamps exact,
// with no sleeping or tolerances.
class Manual_Model_Clock final : public Model_Clock {
public:
    uint64_t nowNs() const override { return m_nowNs; }
    // Sets an absolute time, dropping any nanoseconds added earlier, and may also move backwards.
    // Milliseconds are scaled to the stored nanoseconds: setMs(5000) stores 5000000000, the
    // starting value.
    void setMs(uint64_t ms) { m_nowNs = ms * 1000000u; }
    void advanceMs(uint64_t ms) { m_nowNs += ms * 1000000u; }
    void advanceNs(uint64_t ns) { m_nowNs += ns; }

private:
    uint64_t m_nowNs = 5000ull * 1000000u;  // 5 s after the clock's origin
};

// A channel property set: name, order and flags, every given value marked as set.
struct Channel_Props {
    std::string name;
    ChannelID order = 0;
    bool permanent = false;
    bool semiPermanent = false;
    bool isDefault = false;

    // Name and order are written even when they are "" or 0. A flag is written only when true, so
    // a false one stays as the prototype has it instead of being set to 0.
    Variables build() const {
        Variables v(channelPrototype());
        v.setVariableAsString(CHANNEL_NAME, name);
        v.setVariableAsUInt64(CHANNEL_ORDER, order);
        if (permanent) v.setVariableAsBool(CHANNEL_FLAG_PERMANENT, true);
        if (semiPermanent) v.setVariableAsBool(CHANNEL_FLAG_SEMI_PERMANENT, true);
        if (isDefault) v.setVariableAsBool(CHANNEL_FLAG_DEFAULT, true);
        return v;
    }
};

// Meant for edits: only the listed variables are written, all as text, and the others stay as in
// the prototype.
inline Variables channelChanges(std::initializer_list<std::pair<size_t, std::string>> values) {
    Variables v(channelPrototype());
    for (const auto& [index, text] : values) v.setVariableAsString(index, text);
    return v;
}

// The uid argument is a prefix: clientProps("Ann") gives "uidAnn". Clients with different
// nicknames thus get different identifiers by default.
inline Variables clientProps(const std::string& nickname, const std::string& uid = "uid") {
    Variables v(clientPrototype());
    v.setVariableAsString(CLIENT_NICKNAME, nickname);
    v.setVariableAsString(CLIENT_UNIQUE_IDENTIFIER, uid + nickname);
    return v;
}

inline Variables clientChanges(std::initializer_list<std::pair<size_t, std::string>> values) {
    Variables v(clientPrototype());
    for (const auto& [index, text] : values) v.setVariableAsString(index, text);
    return v;
}

// Everything a caller can observe of a tree, as one text.
inline std::string treeSnapshot(ChanClients& tree) {
    // Take one snapshot before an operation and one after, then compare the strings. State that is
    // not written here can change unnoticed, so new observable state belongs in this text.
    std::ostringstream out;
    out << "default=" << tree.getDefaultChannelID() << " channels=" << tree.getChannelCount()
        << " clients=" << tree.getClientCount() << " dead=" << tree.getDeadClientCount() << "\n";
    std::vector<ChannelID> ordered;
    tree.getTopChannelIDList(ordered);
    // Channels stay in the order the tree returned, so a changed order shows up as a difference. A
    // sibling that does not exist is written as 0.
    for (ChannelID id : ordered) {
        Channel* c = tree.getChannel(id).get();
        out << "C " << id << " parent=" << c->getParentChannelID() << " empty=" << c->getEmptySince()
            << " prev=" << (c->getPrevSibling().get() ? c->getPrevSibling().get()->getChannelID() : 0)
            << " next=" << (c->getNextSibling().get() ? c->getNextSibling().get()->getChannelID() : 0)
            << " subs=" << c->getSubChannelIDs().size() << " text=" << tree.getChannelString(id, 0)
            << " props=" << c->addToCommand(0xffffffff, false, toNameValuePair) << " clients=";
        for (uint16_t client : c->getChannelClientIDs()) out << client << ",";
        std::vector<uint16_t> subscribers;
        c->appendSubscriberIDs(subscribers);
        out << " subscribers=";
        for (uint16_t client : subscribers) out << client << ",";
        out << "\n";
    }
    std::vector<uint16_t> clients;
    uint64_t count = 0;
    tree.getClientIDList(clients, count);
    // Sorted so that the order in which the tree happens to list its clients does not affect the
    // text.
    std::sort(clients.begin(), clients.end());
    for (uint16_t id : clients) {
        // Besides the client's own data, the line asks the tree whether the nickname is in use,
        // which exposes a name lookup that no longer agrees with the client's property.
        Client* c = tree.find_client(id).get();
        out << "U " << id << " channel=" << c->getClientChannelID() << " text=" << c->getClientString()
            << " props=" << c->addToCommand(0xffffffff, false, toNameValuePair)
            << " subscriptions=" << c->getSubscriptionCount() << " nick-in-use="
            << tree.isNicknameInUse(c->getVariableAsString(CLIENT_NICKNAME)) << "\n";
    }
    return out.str();
}

// Packed addClient result parts.
inline uint16_t addedID(uint64_t packed) { return static_cast<uint16_t>(packed & 0xffff); }
// The error sits in the upper 32 bits and the client id in the lowest 16: (3 << 32) | 7 gives
// error 3 and id 7. Neither helper looks at bits 16 to 31.
inline uint32_t addedError(uint64_t packed) { return static_cast<uint32_t>(packed >> 32); }

}  // namespace velmora_test
